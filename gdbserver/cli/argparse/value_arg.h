// An argument with one value of type T (int, double or text), taken from the
// token after its flag or from "flag<delimiter>value" in one token.
#pragma once

#include "cmd_line_interface.h"

template <typename T> class ValueArg : public Arg {
public:
  // Registers itself with `cmd`.
  ValueArg(const std::string& flag, const std::string& name, const std::string& description,
           bool required, T value, const std::string& valueLabel, CmdLineInterface& cmd,
           Visitor* visitor = nullptr)
      : Arg(flag, name, description, required, true, visitor), value(value), defaultValue(value),
        valueLabel(valueLabel) {
    cmd.add(this);
  }

  bool processToken(std::size_t& i, TokenList& tokens) override {
    std::string v;
    if (!matchesValueToken(tokens[i], v)) {
      return false;
    }
    if (alreadySet) {
      throw CmdLineParseException(exclusionSet ? "Mutually exclusive argument already set!"
                                               : "Argument already set!",
                                  toString());
    }
    if (v.empty()) {
      v = unquote(nextTokenValue(i, tokens));
    }
    storeValue(v);
    alreadySet = true;
    runVisitor();
    return true;
  }

  std::string shortId(const std::string& = "val") const override {
    return Arg::shortId(valueLabel);
  }
  std::string longId(const std::string& = "val") const override { return Arg::longId(valueLabel); }
  void reset() override {
    Arg::reset();
    value = defaultValue;
  }

  const T& getValue() const { return value; }

private:
  void storeValue(const std::string& text) {
    try {
      convertValue(value, text, typename ArgTraits<T>::Category());
    } catch (const ArgParseException& e) {
      throw ArgParseException(e.errorText(), toString());
    }
  }

  T value;
  T defaultValue;
  std::string valueLabel; // shown between "<" and ">" in the usage texts
};
