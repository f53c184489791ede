// The script language of the stand-in probe library: lexer, recursive-descent
// compiler into a small tree, image wrapping and a tree-walking interpreter.
#include "script_lang.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace sim::script {

namespace {

/*********************************************************************
 * Tokens
 */
enum class Tok { End, Ident, Number, String, Punct };

// One lexical token. value is used only for Number and text only for Ident, Punct and String; line
// is where the token begins, and for End it is the last line of the source.
struct Token {
  Tok kind = Tok::End;
  std::string text; // identifier, punctuation or the decoded string
  int64_t value = 0;
  int line = 1;
};

// Every compile and run error takes this form, "Line N: what".
std::string LineError(int line, const std::string& what) {
  return "Line " + std::to_string(line) + ": " + what;
}

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}
// Gives -1 when c is no hex digit or is too large for base: '9' in base 10 gives 9, while 'a' in
// base 10 gives 10, which is not below 10, so -1.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  return v < base ? v : -1;
}

// Two-character operators first, so "<=" is not read as "<" "=".
constexpr const char* kPuncts[] = {"==", "!=", "<=", ">=", "<<", ">>", "&&", "||", "(", ")",
                                   "{",  "}",  ";",  ",",  "=",  "<",  ">",  "+",  "-", "*",
                                   "/",  "%",  "&",  "|",  "^",  "~",  "!"};

// Splits the whole source into tokens and always ends the list with one End token, which the
// parser's lookahead relies on. Before each token it skips spaces, tabs, carriage returns,
// newlines (counting lines) and comments that start with # or //; it stops at the first bad
// character with a line-tagged error.
bool Tokenize(std::string_view s, std::vector<Token>& out, std::string& error) {
  int line = 1;
  size_t i = 0;
  while (true) {
    while (i < s.size()) {
      char c = s[i];
      if (c == '\n') {
        line++;
        i++;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        i++;
      } else if (c == '#' || (c == '/' && i + 1 < s.size() && s[i + 1] == '/')) {
        while (i < s.size() && s[i] != '\n') {
          i++;
        }
      } else {
        break;
      }
    }
    Token t;
    t.line = line;
    if (i >= s.size()) {
      out.push_back(t);
      return true;
    }
    char c = s[i];
    if (IsIdentStart(c)) {
      size_t b = i;
      while (i < s.size() && IsIdentChar(s[i])) {
        i++;
      }
      t.kind = Tok::Ident;
      t.text = std::string(s.substr(b, i - b));
    } else if (c >= '0' && c <= '9') {
      int base = 10;
      // A "0x" prefix switches to base 16; "0x" with no digits after it is then refused as
      // malformed, because i is still equal to b.
      if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
      }
      size_t b = i;
      uint64_t v = 0;
      while (i < s.size() && DigitValue(s[i], base) >= 0) {
        uint64_t d = uint64_t(DigitValue(s[i], base));
        // Refuses the digit when v * base + d would pass UINT64_MAX, so the value never wraps
        // while it is being read.
        if (v > (UINT64_MAX - d) / uint64_t(base)) {
          error = LineError(line, "number too large");
          return false;
        }
        v = v * uint64_t(base) + d;
        i++;
      }
      // A number followed directly by a letter, digit or underscore is refused rather than split
      // into two tokens: in "12ab" the 'a' stops the base-10 digits, and in "0x1g" the 'g' stops
      // the hex digits.
      if (i == b || (i < s.size() && IsIdentChar(s[i]))) {
        error = LineError(line, "malformed number");
        return false;
      }
      t.kind = Tok::Number;
      // The magnitude is stored as an int64_t bit pattern, so 0xFFFFFFFFFFFFFFFF reads as -1.
      t.value = int64_t(v);
    } else if (c == '"') {
      i++;
      t.kind = Tok::String;
      while (true) {
        // A string has to close on its own line; a raw newline inside it counts as an unterminated
        // string.
        if (i >= s.size() || s[i] == '\n') {
          error = LineError(line, "unterminated string");
          return false;
        }
        char ch = s[i++];
        if (ch == '"') {
          break;
        }
        if (ch == '\\') {
          if (i >= s.size()) {
            error = LineError(line, "unterminated string");
            return false;
          }
          char e = s[i++];
          if (e == 'n') {
            ch = '\n';
          } else if (e == 't') {
            ch = '\t';
          } else if (e == '"' || e == '\\') {
            ch = e;
          } else {
            error = LineError(line, std::string("unknown escape '\\") + e + "'");
            return false;
          }
        }
        t.text.push_back(ch);
      }
    } else {
      // The first entry of kPuncts that is a prefix of the remaining text wins, which is why the
      // two-character operators are listed first.
      bool found = false;
      for (const char* p : kPuncts) {
        size_t n = std::strlen(p);
        if (s.substr(i, n) == p) {
          t.kind = Tok::Punct;
          t.text = p;
          i += n;
          found = true;
          break;
        }
      }
      if (!found) {
        // Printable ASCII is quoted in the message; any other byte is shown by its decimal code.
        unsigned char uc = static_cast<unsigned char>(c);
        error = LineError(line, uc >= 0x20 && uc < 0x7F
                                    ? std::string("unexpected character '") + c + "'"
                                    : "unexpected character code " + std::to_string(uc));
        return false;
      }
    }
    out.push_back(std::move(t));
  }
}

/*********************************************************************
 * The compiled tree
 */
enum class Builtin {
  Read8,
  Read16,
  Read32,
  Write8,
  Write16,
  Write32,
  Flash8,
  Flash16,
  Flash32,
  Cfg,
  Error,
  Log,
  Delay
};

// minArgs and maxArgs count the string argument too; a nonzero width marks the memory builtins,
// whose first argument is an address.
struct BuiltinInfo {
  const char* name;
  Builtin id;
  int minArgs, maxArgs;
  bool firstIsString; // the first argument is a string literal
  unsigned width;     // memory width in bytes, 0 for the others
};

// cfg, error and log take a string literal first, and log may add one number. Every memory builtin
// takes an address, and the writes also take a value.
constexpr BuiltinInfo kBuiltins[] = {
    {"read8", Builtin::Read8, 1, 1, false, 1},
    {"read16", Builtin::Read16, 1, 1, false, 2},
    {"read32", Builtin::Read32, 1, 1, false, 4},
    {"write8", Builtin::Write8, 2, 2, false, 1},
    {"write16", Builtin::Write16, 2, 2, false, 2},
    {"write32", Builtin::Write32, 2, 2, false, 4},
    {"flash_write8", Builtin::Flash8, 2, 2, false, 1},
    {"flash_write16", Builtin::Flash16, 2, 2, false, 2},
    {"flash_write32", Builtin::Flash32, 2, 2, false, 4},
    {"cfg", Builtin::Cfg, 1, 1, true, 0},
    {"error", Builtin::Error, 1, 1, true, 0},
    {"log", Builtin::Log, 1, 2, true, 0},
    {"delay", Builtin::Delay, 1, 1, false, 0},
};

const BuiltinInfo* FindBuiltin(const std::string& name) {
  for (const BuiltinInfo& b : kBuiltins) {
    if (name == b.name) {
      return &b;
    }
  }
  return nullptr;
}

// args holds one operand for Unary, two for Binary, and only the numeric arguments for
// BuiltinCall, because the string argument goes into text.
struct Expr {
  enum Kind { Number, Var, Unary, Binary, Call, BuiltinCall } kind = Number;
  int line = 0;
  int64_t value = 0;          // Number
  int slot = 0;               // Var: the function's variable slot
  std::string op;             // Unary, Binary
  int function = -1;          // Call: index into Program::functions
  std::string callee;         // Call: name, resolved when the whole text is read
  const BuiltinInfo* builtin = nullptr;
  std::string text;           // BuiltinCall: the string argument
  int height = 1;             // levels of the tree below and with this node
  std::vector<std::unique_ptr<Expr>> args; // operands or arguments
};

// Nested blocks in a function share that function's slots; an If keeps its condition in expr and
// its branches in body.
struct Stmt {
  enum Kind { Assign, If, Return, Block, Eval } kind = Eval;
  int line = 0;
  int slot = 0;                              // Assign
  std::unique_ptr<Expr> expr;                // Assign, If (condition), Return, Eval
  std::vector<std::unique_ptr<Stmt>> body;   // Block; If: [then] or [then, else]
};

// numSlots is the number of variables declared anywhere in the function, each with its own slot;
// body holds the statements of the outer braces.
struct Function {
  std::string name;
  int line = 0;
  int numSlots = 0;
  std::vector<std::unique_ptr<Stmt>> body;
};

} // namespace

// Function names are unique, because parseFunction refuses a second definition; find returns the
// index of the name or -1.
struct Program {
  std::vector<Function> functions;
  int find(std::string_view name) const {
    for (size_t i = 0; i < functions.size(); i++) {
      if (functions[i].name == name) {
        return int(i);
      }
    }
    return -1;
  }
};

namespace {

/*********************************************************************
 * Compiler
 */
class Parser {
public:
  Parser(std::vector<Token> tokens, Program& program) : t_(std::move(tokens)), prog_(program) {}

  // Reads functions until End or the first error. Calls are resolved only after the whole text is
  // read, so a function may call one defined further down.
  bool parse(std::string& error) {
    while (peek().kind != Tok::End && error_.empty()) {
      parseFunction();
    }
    if (error_.empty()) {
      resolveCalls();
    }
    error = error_;
    return error_.empty();
  }

private:
  // Past the end it returns the last token, which Tokenize always makes End, so lookahead never
  // runs off the vector.
  const Token& peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    return i < t_.size() ? t_[i] : t_.back();
  }
  // Stops on the End token, so repeated calls at the end of the text keep returning End.
  Token next() {
    Token t = peek();
    if (pos_ + 1 < t_.size()) {
      pos_++;
    }
    return t;
  }
  bool isPunct(const char* p, size_t ahead = 0) const {
    return peek(ahead).kind == Tok::Punct && peek(ahead).text == p;
  }
  bool isWord(const char* w) const { return peek().kind == Tok::Ident && peek().text == w; }
  static std::string describe(const Token& t) {
    switch (t.kind) {
    case Tok::End:
      return "the end of the file";
    case Tok::Number:
      return "a number";
    case Tok::String:
      return "a string";
    default:
      return "'" + t.text + "'";
    }
  }
  // Only the first error is kept; failures reported while the parse unwinds do not overwrite it.
  void fail(const std::string& what) {
    if (error_.empty()) {
      error_ = LineError(peek().line, what);
    }
  }
  void failAt(int line, const std::string& what) {
    if (error_.empty()) {
      error_ = LineError(line, what);
    }
  }
  // Once an error is pending it fails without looking, so callers can chain expect calls.
  bool expect(const char* p) {
    if (!error_.empty()) {
      return false;
    }
    if (!isPunct(p)) {
      // Told where the missing mark belongs: behind the previous token,
      // often on the line before the one that shows the mistake.
      int line = pos_ > 0 ? t_[pos_ - 1].line : peek().line;
      failAt(line, std::string("expected '") + p + "' before " + describe(peek()));
      return false;
    }
    next();
    return true;
  }
  bool expectIdent(std::string& name, const char* what) {
    if (peek().kind != Tok::Ident) {
      fail(std::string("expected ") + what + " but found " + describe(peek()));
      return false;
    }
    name = next().text;
    return true;
  }
  // Keywords and every builtin name are reserved, so none of them can name a function or a
  // variable.
  static bool isReserved(const std::string& name) {
    return name == "int" || name == "if" || name == "else" || name == "return" ||
           FindBuiltin(name) != nullptr;
  }

  void parseFunction() {
    int line = peek().line;
    if (!isWord("int")) {
      fail("expected 'int' to begin a function but found " + describe(peek()));
      return;
    }
    next();
    Function f;
    f.line = line;
    if (!expectIdent(f.name, "a function name")) {
      return;
    }
    if (isReserved(f.name)) {
      failAt(line, "'" + f.name + "' is a reserved name");
      return;
    }
    if (prog_.find(f.name) >= 0) {
      failAt(line, "function '" + f.name + "' is defined twice");
      return;
    }
    if (!expect("(") || !expect(")")) {
      return;
    }
    // Variables belong to a single function, so each function starts with no names and its slots
    // count from 0.
    vars_.clear();
    if (!isPunct("{")) {
      fail("expected '{' but found " + describe(peek()));
      return;
    }
    // Depth 0 here means the statements inside the function's braces are checked at depth 1.
    auto body = parseBlock(0);
    if (!body) {
      return;
    }
    f.body = std::move(body->body);
    f.numSlots = int(vars_.size());
    prog_.functions.push_back(std::move(f));
  }

  // depth counts statement nesting; each statement inside the braces is parsed one level deeper,
  // so deep nests of braces are refused against kMaxNesting.
  std::unique_ptr<Stmt> parseBlock(int depth) {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Block;
    s->line = peek().line;
    if (!expect("{")) {
      return nullptr;
    }
    while (!isPunct("}")) {
      if (peek().kind == Tok::End) {
        fail("missing '}' at the end of the file");
        return nullptr;
      }
      auto st = parseStatement(depth + 1);
      if (!st) {
        return nullptr;
      }
      s->body.push_back(std::move(st));
    }
    next();
    return s;
  }

  std::unique_ptr<Stmt> parseStatement(int depth) {
    if (depth > kMaxNesting) {
      fail("statements nested too deeply");
      return nullptr;
    }
    auto s = std::make_unique<Stmt>();
    s->line = peek().line;
    if (isPunct("{")) {
      return parseBlock(depth);
    }
    if (isWord("int")) {
      next();
      std::string name;
      if (!expectIdent(name, "a variable name")) {
        return nullptr;
      }
      if (isReserved(name)) {
        failAt(s->line, "'" + name + "' is a reserved name");
        return nullptr;
      }
      // Names have no block scope: a variable declared inside an inner block is still known after
      // it, and declaring the same name again anywhere in the function is refused.
      if (vars_.count(name)) {
        failAt(s->line, "variable '" + name + "' is declared twice");
        return nullptr;
      }
      s->kind = Stmt::Assign;
      if (isPunct("=")) {
        next();
        // A failed initialiser leaves expr null, and the check in the return below turns that into
        // a failed statement.
        s->expr = parseExpr(depth);
      } else {
        s->expr = std::make_unique<Expr>(); // a new variable starts at 0
        s->expr->line = s->line;
      }
      // Declared after its initialiser, so "int a = a;" is refused.
      s->slot = int(vars_.size());
      vars_[name] = s->slot;
      return expect(";") && s->expr ? std::move(s) : nullptr;
    }
    if (isWord("if")) {
      next();
      s->kind = Stmt::If;
      if (!expect("(")) {
        return nullptr;
      }
      s->expr = parseExpr(depth);
      if (!s->expr || !expect(")")) {
        return nullptr;
      }
      // The branches are parsed one level deeper. A nested if takes an else before the outer one
      // can, so an else binds to the nearest if.
      auto then = parseStatement(depth + 1);
      if (!then) {
        return nullptr;
      }
      s->body.push_back(std::move(then));
      if (isWord("else")) {
        next();
        auto other = parseStatement(depth + 1);
        if (!other) {
          return nullptr;
        }
        s->body.push_back(std::move(other));
      }
      return s;
    }
    if (isWord("return")) {
      next();
      s->kind = Stmt::Return;
      s->expr = parseExpr(depth);
      return s->expr && expect(";") ? std::move(s) : nullptr;
    }
    if (isWord("else")) {
      fail("'else' without 'if'");
      return nullptr;
    }
    // An identifier followed by '=' is an assignment. "==" is a token of its own, so "a == b;"
    // falls through to an expression statement.
    if (peek().kind == Tok::Ident && isPunct("=", 1)) {
      std::string name = next().text;
      auto it = vars_.find(name);
      if (it == vars_.end()) {
        failAt(s->line, "unknown variable '" + name + "'");
        return nullptr;
      }
      next();
      s->kind = Stmt::Assign;
      s->slot = it->second;
      s->expr = parseExpr(depth);
      return s->expr && expect(";") ? std::move(s) : nullptr;
    }
    // Any other statement is an expression evaluated for its effect, such as a builtin call; its
    // value is thrown away.
    s->kind = Stmt::Eval;
    s->expr = parseExpr(depth);
    return s->expr && expect(";") ? std::move(s) : nullptr;
  }

  // Binary operators by precedence level, loosest first.
  static int levelOf(const Token& t) {
    // The index of a level is its precedence, 0 the loosest: "a | b & c" groups as a | (b & c),
    // because & is at level 4 and | at level 2.
    static const std::vector<std::vector<std::string>> kLevels = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", "<=", ">", ">="},
        {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (t.kind != Tok::Punct) {
      return -1;
    }
    for (size_t l = 0; l < kLevels.size(); l++) {
      for (const std::string& op : kLevels[l]) {
        if (op == t.text) {
          return int(l);
        }
      }
    }
    return -1;
  }
  static constexpr int kNumLevels = 10;

  std::unique_ptr<Expr> parseExpr(int depth) { return parseBinary(0, depth); }

  // Each level parses the tighter level for its operands and then loops while the next token is an
  // operator of its own level, which makes every operator left-associative: "8 - 3 - 2" builds (8
  // - 3) - 2 and gives 3.
  std::unique_ptr<Expr> parseBinary(int level, int depth) {
    if (level == kNumLevels) {
      return parseUnary(depth);
    }
    auto lhs = parseBinary(level + 1, depth);
    while (lhs && levelOf(peek()) == level) {
      Token op = next();
      auto rhs = parseBinary(level + 1, depth);
      if (!rhs) {
        return nullptr;
      }
      lhs = makeOperator(Expr::Binary, op, std::move(lhs), std::move(rhs));
    }
    return lhs;
  }

  // An operator node over its operands; NULL when the tree grows too tall.
  std::unique_ptr<Expr> makeOperator(Expr::Kind kind, const Token& op, std::unique_ptr<Expr> a,
                                     std::unique_ptr<Expr> b = nullptr) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->line = op.line;
    e->op = op.text;
    e->args.push_back(std::move(a));
    if (b) {
      e->args.push_back(std::move(b));
    }
    return setHeight(*e) ? std::move(e) : nullptr;
  }

  // Unary operators nest to the right and each one counts one depth, so "- - x" gives -(-x).
  std::unique_ptr<Expr> parseUnary(int depth) {
    if (depth > kMaxNesting) {
      fail("expression nested too deeply");
      return nullptr;
    }
    if (isPunct("-") || isPunct("!") || isPunct("~")) {
      Token op = next();
      auto operand = parseUnary(depth + 1);
      return operand ? makeOperator(Expr::Unary, op, std::move(operand)) : nullptr;
    }
    return parsePrimary(depth);
  }

  std::unique_ptr<Expr> parsePrimary(int depth) {
    auto e = std::make_unique<Expr>();
    e->line = peek().line;
    if (peek().kind == Tok::Number) {
      e->kind = Expr::Number;
      e->value = next().value;
      return e;
    }
    // Parentheses add no node of their own; the inner expression is returned as it is, one depth
    // deeper.
    if (isPunct("(")) {
      next();
      auto inner = parseBinary(0, depth + 1);
      return inner && expect(")") ? std::move(inner) : nullptr;
    }
    if (peek().kind != Tok::Ident) {
      fail("expected a value but found " + describe(peek()));
      return nullptr;
    }
    std::string name = next().text;
    // A name without a following '(' must be a variable declared earlier in this function.
    if (!isPunct("(")) {
      auto it = vars_.find(name);
      if (it == vars_.end()) {
        failAt(e->line, isReserved(name) ? "'" + name + "' cannot be used as a value"
                                         : "unknown variable '" + name + "'");
        return nullptr;
      }
      e->kind = Expr::Var;
      e->slot = it->second;
      return e;
    }
    // Script functions take no arguments. The call is kept in calls_ by raw pointer and filled in
    // by resolveCalls; the tree owns the node through unique_ptr, so the pointer stays valid while
    // the node is moved into its parent.
    next();
    const BuiltinInfo* b = FindBuiltin(name);
    if (b == nullptr) {
      if (isReserved(name)) {
        failAt(e->line, "'" + name + "' is not a function");
        return nullptr;
      }
      if (!expect(")")) {
        return nullptr;
      }
      e->kind = Expr::Call;
      e->callee = name;
      calls_.push_back(e.get());
      return e;
    }
    e->kind = Expr::BuiltinCall;
    e->builtin = b;
    // n counts every argument, including the string, and is checked against the table once the
    // list is closed.
    int n = 0;
    if (!isPunct(")")) {
      do {
        if (n > 0) {
          next(); // the ','
        }
        // The string argument goes into text, so args holds only numbers and evalBuiltin can index
        // them from 0.
        if (n == 0 && b->firstIsString) {
          if (peek().kind != Tok::String) {
            fail(std::string(b->name) + "() takes a string first, not " + describe(peek()));
            return nullptr;
          }
          e->text = next().text;
        } else {
          auto arg = parseBinary(0, depth + 1);
          if (!arg) {
            return nullptr;
          }
          e->args.push_back(std::move(arg));
        }
        n++;
      } while (isPunct(","));
    }
    if (!expect(")")) {
      return nullptr;
    }
    // log("x", 1, 2) gives n = 3, which is above maxArgs 2, and is refused with "log() takes 1 or
    // 2 arguments, not 3".
    if (n < b->minArgs || n > b->maxArgs) {
      failAt(e->line, std::string(b->name) + "() takes " + std::to_string(b->minArgs) +
                          (b->maxArgs > b->minArgs ? " or " + std::to_string(b->maxArgs) : "") +
                          " argument" + (b->maxArgs > 1 ? "s" : "") + ", not " +
                          std::to_string(n));
      return nullptr;
    }
    return setHeight(*e) ? std::move(e) : nullptr;
  }

  // The interpreter and the tree's destructor recurse once per level, so a
  // long chain such as 1+1+1+... is refused like deep parentheses.
  bool setHeight(Expr& e) {
    // A node's height is one more than that of its tallest child: in 1+2*3 the leaves are 1, the *
    // node is 2 and the + node is 3.
    for (const auto& a : e.args) {
      e.height = std::max(e.height, a->height + 1);
    }
    if (e.height > kMaxNesting) {
      failAt(e.line, "expression nested too deeply");
      return false;
    }
    return true;
  }

  // Stops at the first call whose name is not defined anywhere in the script.
  void resolveCalls() {
    for (Expr* e : calls_) {
      e->function = prog_.find(e->callee);
      if (e->function < 0) {
        failAt(e->line, "unknown function '" + e->callee + "'");
        return;
      }
    }
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  Program& prog_;
  std::unordered_map<std::string, int> vars_; // the current function's variables
  std::vector<Expr*> calls_;                  // calls of script functions, to resolve
  std::string error_;
};

/*********************************************************************
 * Interpreter
 */
enum class Flow { Normal, Returned, Failed };

// Runs one call into a program. steps_ counts every statement and every expression evaluated,
// across all nested calls, and the run fails once it passes kMaxSteps; only the first run-time
// error is kept.
class Runner {
public:
  Runner(const Program& p, const std::map<std::string, std::string>& values, ScriptHost& host)
      : prog_(p), values_(values), host_(host) {}

  // depth grows by one for each script-function call. Each call gets its own zero-filled slots, so
  // recursive calls do not share variables.
  bool call(int function, int64_t& result, int depth) {
    if (depth > kMaxCallDepth) {
      return failRun(prog_.functions[size_t(function)].line,
                     "calls nested deeper than " + std::to_string(kMaxCallDepth));
    }
    const Function& f = prog_.functions[size_t(function)];
    std::vector<int64_t> slots(size_t(f.numSlots), 0);
    result = 0; // falling off the end returns 0
    for (const auto& s : f.body) {
      Flow fl = exec(*s, slots, result, depth);
      if (fl == Flow::Failed) {
        return false;
      }
      if (fl == Flow::Returned) {
        break;
      }
    }
    return true;
  }

  const std::string& error() const { return error_; }

private:
  bool failRun(int line, const std::string& what) {
    if (error_.empty()) {
      error_ = LineError(line, what);
    }
    return false;
  }
  // Called once for each statement and each expression evaluated, so the step limit also stops
  // endless recursion that stays within kMaxCallDepth.
  bool step(int line) {
    if (++steps_ > kMaxSteps) {
      return failRun(line, "the run takes too long");
    }
    return true;
  }

  // Returned passes up through blocks and ifs to call, which then stops the function's body;
  // Failed also ends the run.
  Flow exec(const Stmt& s, std::vector<int64_t>& slots, int64_t& result, int depth) {
    if (!step(s.line)) {
      return Flow::Failed;
    }
    int64_t v = 0;
    switch (s.kind) {
    case Stmt::Assign:
      if (!eval(*s.expr, slots, v, depth)) {
        return Flow::Failed;
      }
      slots[size_t(s.slot)] = v;
      return Flow::Normal;
    case Stmt::Eval:
      return eval(*s.expr, slots, v, depth) ? Flow::Normal : Flow::Failed;
    case Stmt::Return:
      if (!eval(*s.expr, slots, result, depth)) {
        return Flow::Failed;
      }
      return Flow::Returned;
    case Stmt::If:
      if (!eval(*s.expr, slots, v, depth)) {
        return Flow::Failed;
      }
      if (v != 0) {
        return exec(*s.body[0], slots, result, depth);
      }
      return s.body.size() > 1 ? exec(*s.body[1], slots, result, depth) : Flow::Normal;
    case Stmt::Block:
      for (const auto& inner : s.body) {
        Flow fl = exec(*inner, slots, result, depth);
        if (fl != Flow::Normal) {
          return fl;
        }
      }
      return Flow::Normal;
    }
    // Reached only for a kind the switch does not list.
    return Flow::Failed;
  }

  // Always at least eight hex digits: 0x1000 prints as 0x00001000.
  static std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof(buf), "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
  }

  // A registered value as a number: decimal or 0x hexadecimal, with an
  // optional sign, and nothing else.
  static bool parseValue(const std::string& s, int64_t& out) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
      negative = s[i] == '-';
      i++;
    }
    int base = 10;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      base = 16;
      i += 2;
    }
    if (i >= s.size()) {
      return false;
    }
    uint64_t v = 0;
    for (; i < s.size(); i++) {
      int d = DigitValue(s[i], base);
      if (d < 0 || v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) {
        return false;
      }
      v = v * uint64_t(base) + uint64_t(d);
    }
    // Negation is done on the unsigned magnitude, so "-1" becomes the bit pattern
    // 0xFFFFFFFFFFFFFFFF, which is -1.
    out = negative ? int64_t(0 - v) : int64_t(v);
    return true;
  }

  // At most the first two numeric arguments are evaluated, left to right, before the builtin acts;
  // the ones a builtin does not take stay 0.
  bool evalBuiltin(const Expr& e, std::vector<int64_t>& slots, int64_t& out, int depth) {
    int64_t a[2] = {0, 0};
    for (size_t i = 0; i < e.args.size() && i < 2; i++) {
      if (!eval(*e.args[i], slots, a[i], depth)) {
        return false;
      }
    }
    const BuiltinInfo& b = *e.builtin;
    // A memory address must fit in 32 bits; a negative one becomes huge as uint64_t and is refused
    // too, so write32(-4, 0) fails.
    if (b.width != 0 && uint64_t(a[0]) > UINT32_MAX) {
      return failRun(e.line, "address " + hex(uint64_t(a[0])) + " out of range");
    }
    uint32_t address = uint32_t(a[0]);
    out = 0;
    switch (b.id) {
    case Builtin::Read8:
    case Builtin::Read16:
    case Builtin::Read32: {
      uint32_t v = 0;
      if (!host_.read(address, b.width, v)) {
        return failRun(e.line, "memory fault reading " + std::to_string(b.width * 8) +
                                   " bits at " + hex(address));
      }
      out = v;
      return true;
    }
    case Builtin::Write8:
    case Builtin::Write16:
    case Builtin::Write32:
      // Only the low 32 bits of the value are passed to the host.
      if (!host_.write(address, b.width, uint32_t(a[1]))) {
        return failRun(e.line, "memory fault writing " + std::to_string(b.width * 8) +
                                   " bits at " + hex(address));
      }
      return true;
    case Builtin::Flash8:
    case Builtin::Flash16:
    case Builtin::Flash32: {
      std::string why;
      if (!host_.flashWrite(address, b.width, uint32_t(a[1]), why)) {
        return failRun(e.line, "flash write of " + std::to_string(b.width * 8) + " bits at " +
                                   hex(address) + " failed: " + why);
      }
      return true;
    }
    case Builtin::Cfg: {
      // The string argument names a value registered on the Instance through setValue; parseValue
      // decides whether it is a number.
      auto it = values_.find(e.text);
      if (it == values_.end()) {
        return failRun(e.line, "no value registered for '" + e.text + "'");
      }
      if (!parseValue(it->second, out)) {
        return failRun(e.line, "value of '" + e.text + "' is not a number: '" + it->second + "'");
      }
      return true;
    }
    case Builtin::Error:
      host_.error(e.text);
      return true;
    case Builtin::Log:
      // Logs the text alone, or the text, a space and the number in decimal: log("n", 5) logs "n
      // 5".
      host_.log(e.args.empty() ? e.text : e.text + " " + std::to_string(a[0]));
      return true;
    case Builtin::Delay:
      // The delay is in milliseconds and must lie between 0 and UINT32_MAX.
      if (a[0] < 0 || a[0] > int64_t(UINT32_MAX)) {
        return failRun(e.line, "delay of " + std::to_string(a[0]) + " ms out of range");
      }
      host_.delay(uint32_t(a[0]));
      return true;
    }
    // Reached only for a builtin id the switch does not list.
    return false;
  }

  bool eval(const Expr& e, std::vector<int64_t>& slots, int64_t& out, int depth) {
    if (!step(e.line)) {
      return false;
    }
    switch (e.kind) {
    case Expr::Number:
      out = e.value;
      return true;
    case Expr::Var:
      out = slots[size_t(e.slot)];
      return true;
    case Expr::Call:
      // Only a call of a script function deepens the call depth; nested expressions are limited by
      // their height at compile time instead.
      return call(e.function, out, depth + 1);
    case Expr::BuiltinCall:
      return evalBuiltin(e, slots, out, depth);
    case Expr::Unary: {
      int64_t v = 0;
      if (!eval(*e.args[0], slots, v, depth)) {
        return false;
      }
      // Negation runs on the unsigned value, so -INT64_MIN wraps to INT64_MIN instead of
      // overflowing; "!" gives 0 or 1, "~" flips every bit.
      out = e.op == "-" ? int64_t(0 - uint64_t(v)) : e.op == "!" ? int64_t(v == 0) : ~v;
      return true;
    }
    case Expr::Binary:
      return evalBinary(e, slots, out, depth);
    }
    return false;
  }

  bool evalBinary(const Expr& e, std::vector<int64_t>& slots, int64_t& out, int depth) {
    int64_t l = 0, r = 0;
    if (!eval(*e.args[0], slots, l, depth)) {
      return false;
    }
    // && and || leave the right side alone when the left decides.
    if (e.op == "&&" || e.op == "||") {
      // For && a zero left side decides and gives 0; for || a nonzero left side decides and gives
      // 1. Either way the result is 0 or 1.
      if ((e.op == "&&") == (l == 0)) {
        out = l != 0;
        return true;
      }
      if (!eval(*e.args[1], slots, r, depth)) {
        return false;
      }
      out = r != 0;
      return true;
    }
    if (!eval(*e.args[1], slots, r, depth)) {
      return false;
    }
    // +, - and * run on uint64_t, so they wrap modulo 2^64 instead of overflowing.
    uint64_t ul = uint64_t(l), ur = uint64_t(r);
    const std::string& op = e.op;
    if (op == "+") {
      out = int64_t(ul + ur);
    } else if (op == "-") {
      out = int64_t(ul - ur);
    } else if (op == "*") {
      out = int64_t(ul * ur);
    } else if (op == "/" || op == "%") {
      if (r == 0) {
        return failRun(e.line, "division by zero");
      }
      // INT64_MIN / -1 does not fit in int64_t, so it is given as INT64_MIN with remainder 0.
      if (l == INT64_MIN && r == -1) {
        out = op == "/" ? INT64_MIN : 0;
      } else {
        // Division truncates toward zero: -7 / 2 gives -3 and -7 % 2 gives -1.
        out = op == "/" ? l / r : l % r;
      }
    } else if (op == "<<") {
      // The shift count is masked to 0..63, so 1 << 65 gives 2.
      out = int64_t(ul << (ur & 63));
    } else if (op == ">>") {
      out = l >> (ur & 63);
    } else if (op == "&") {
      out = l & r;
    } else if (op == "|") {
      out = l | r;
    } else if (op == "^") {
      out = l ^ r;
    } else if (op == "==") {
      // Comparisons are signed and give 0 or 1.
      out = l == r;
    } else if (op == "!=") {
      out = l != r;
    } else if (op == "<") {
      out = l < r;
    } else if (op == "<=") {
      out = l <= r;
    } else if (op == ">") {
      out = l > r;
    } else if (op == ">=") {
      out = l >= r;
    } else {
      return failRun(e.line, "unknown operator '" + op + "'");
    }
    return true;
  }

  const Program& prog_;
  const std::map<std::string, std::string>& values_;
  ScriptHost& host_;
  uint64_t steps_ = 0;
  std::string error_;
};

// Little-endian: 0x12345678 is stored as the bytes 78 56 34 12; GetU32 reads them back the same
// way.
void PutU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) {
    v[at + size_t(i)] = uint8_t(x >> (8 * i));
  }
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// zlib's CRC-32 of the bytes, starting from crc32's own initial value.
uint32_t Checksum(const uint8_t* p, size_t n) {
  return uint32_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n)));
}

} // namespace

/*********************************************************************
 * Public functions
 */
std::shared_ptr<const Program> Compile(std::string_view source, std::string& error) {
  error.clear();
  // The size and NUL-byte checks come before tokenizing, so both are reported without a line
  // number.
  if (source.size() > kMaxScriptSize) {
    error = "script larger than " + std::to_string(kMaxScriptSize) + " bytes";
    return nullptr;
  }
  if (source.find('\0') != std::string_view::npos) {
    error = "script holds a NUL byte";
    return nullptr;
  }
  std::vector<Token> tokens;
  if (!Tokenize(source, tokens, error)) {
    return nullptr;
  }
  auto program = std::make_shared<Program>();
  Parser parser(std::move(tokens), *program);
  if (!parser.parse(error)) {
    return nullptr;
  }
  // A script with no function at all parses without error but is refused here.
  if (program->functions.empty()) {
    error = "Line 1: the script defines no function";
    return nullptr;
  }
  return program;
}

// Compiles only to check the source: the image carries the source text itself, behind a header
// with the magic at offset 0, the version at 4, the source length at 8 and the checksum at 12.
bool BuildImage(std::string_view source, std::vector<uint8_t>& image, std::string& error) {
  if (!Compile(source, error)) {
    return false;
  }
  image.assign(kImageHeaderSize + source.size(), 0);
  std::memcpy(image.data(), kImageMagic, sizeof(kImageMagic));
  PutU32(image, 4, kImageVersion);
  PutU32(image, 8, uint32_t(source.size()));
  std::memcpy(image.data() + kImageHeaderSize, source.data(), source.size());
  // The checksum covers only the source bytes after the header, so it is written last.
  PutU32(image, 12, Checksum(image.data() + kImageHeaderSize, source.size()));
  return true;
}

// Checks magic, version, length and checksum in that order, then compiles the stored source again,
// so every load yields a fresh tree.
std::shared_ptr<const Program> LoadImage(const uint8_t* image, size_t size, std::string& error) {
  if (image == nullptr || size < kImageHeaderSize ||
      std::memcmp(image, kImageMagic, sizeof(kImageMagic)) != 0) {
    error = "not a script image";
    return nullptr;
  }
  if (GetU32(image + 4) != kImageVersion) {
    error = "unknown script image version " + std::to_string(GetU32(image + 4));
    return nullptr;
  }
  uint32_t length = GetU32(image + 8);
  // The length field has to account for every byte after the header; trailing bytes are refused.
  if (length != size - kImageHeaderSize) {
    error = "script image length " + std::to_string(length) + " does not match its size " +
            std::to_string(size - kImageHeaderSize);
    return nullptr;
  }
  if (Checksum(image + kImageHeaderSize, length) != GetU32(image + 12)) {
    error = "script image checksum mismatch";
    return nullptr;
  }
  std::string why;
  auto program = Compile(
      std::string_view(reinterpret_cast<const char*>(image + kImageHeaderSize), length), why);
  if (!program) {
    error = "script image does not compile: " + why;
  }
  return program;
}

Instance::Instance(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
Instance::~Instance() = default;

// A later value replaces an earlier one for the same key; the values are read by cfg() in every
// later run.
void Instance::setValue(const std::string& key, const std::string& value) {
  values_[key] = value;
}

bool Instance::hasFunction(std::string_view name) const {
  return program_->find(name) >= 0;
}

// Each run gets a new Runner, so the step count and the error start afresh; the registered values
// are shared by reference.
bool Instance::run(std::string_view name, ScriptHost& host, int32_t& result, std::string& error) {
  result = 0;
  error.clear();
  int f = program_->find(name);
  if (f < 0) {
    error = "no function '" + std::string(name) + "'";
    return false;
  }
  Runner runner(*program_, values_, host);
  int64_t v = 0;
  if (!runner.call(f, v, 0)) {
    error = runner.error();
    return false;
  }
  // Only the low 32 bits are kept, read as signed: a return of 0x100000005 gives 5, and 0xFFFFFFFF
  // gives -1.
  result = int32_t(uint32_t(uint64_t(v)));
  return true;
}

} // namespace sim::script
