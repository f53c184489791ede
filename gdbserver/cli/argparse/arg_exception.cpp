/*
 * Each exception builds its texts once at construction. what() returns the stored id + " -- " +
 * text, so the pointer stays valid for as long as the exception lives. Each subclass fixes a type
 * description that names the stage that raised it.
 */
#include "arg_exception.h"

ArgException::ArgException(const std::string& text, const std::string& id,
                           const std::string& typeDescription)
    : text_(text), id_(id), typeDescription_(typeDescription), what_(id + " -- " + text) {}

std::string ArgException::argumentId() const {
  // The default id gives a single blank instead of "Argument: undefined".
  if (id_ == kArgUndefinedId) {
    return " ";
  }
  return "Argument: " + id_;
}

const char* ArgException::what() const noexcept { return what_.c_str(); }

ArgParseException::ArgParseException(const std::string& text, const std::string& id)
    : ArgException(text, id,
                   "Exception found while parsing the value the Arg has been passed.") {}

CmdLineParseException::CmdLineParseException(const std::string& text, const std::string& id)
    : ArgException(text, id,
                   "Exception found when the values on the command line do not meet the "
                   "requirements of the defined Args.") {}

SpecificationException::SpecificationException(const std::string& text, const std::string& id)
    : ArgException(text, id,
                   "Exception found when an Arg object is improperly defined by the "
                   "developer.") {}
