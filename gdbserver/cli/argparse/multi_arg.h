// An argument that may be given any number of times, collecting one value
// of type T per occurrence in the order given. Unlike a single value, a
// value taken from the next token keeps its single quotes.
#pragma once

#include <vector>

#include "cmd_line_interface.h"

template <typename T> class MultiArg : public Arg {
public:
  // Registers itself with `cmd`.
  MultiArg(const std::string& flag, const std::string& name, const std::string& description,
           bool required, const std::string& valueLabel, CmdLineInterface& cmd,
           Visitor* visitor = nullptr)
      : Arg(flag, name, description, required, true, visitor), valueLabel(valueLabel) {
    multiValued = true;
    cmd.add(this);
  }

  bool processToken(std::size_t& i, TokenList& tokens) override {
    std::string v;
    if (!matchesValueToken(tokens[i], v)) {
      return false;
    }
    if (v.empty()) {
      v = nextTokenValue(i, tokens);
    }
    storeValue(v);
    alreadySet = true;
    runVisitor();
    return true;
  }

  // Required only until it holds two values.
  bool isRequired() const override { return required && values.size() < 2; }
  std::string shortId(const std::string& = "val") const override {
    return Arg::shortId(valueLabel) + " ... ";
  }
  std::string longId(const std::string& = "val") const override {
    return Arg::longId(valueLabel) + "  (accepted multiple times)";
  }
  bool allowsAnother() override {
    const bool before = moreAllowed;
    moreAllowed = true;
    return before;
  }
  void reset() override {
    Arg::reset();
    values.clear();
  }

  const std::vector<T>& getValues() const { return values; }

private:
  void storeValue(const std::string& text) {
    T value{};
    try {
      convertValue(value, text, typename ArgTraits<T>::Category());
    } catch (const ArgParseException& e) {
      throw ArgParseException(e.errorText(), toString());
    }
    values.push_back(value);
  }

  std::vector<T> values;
  std::string valueLabel;
  bool moreAllowed = false;
};
