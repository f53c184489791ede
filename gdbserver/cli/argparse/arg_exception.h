// Exceptions of the argument parser. They never leave the configuration
// step: the command line reports its own parse errors and ends the process,
// and the server's configuration catches every ArgException it raises.
#pragma once

#include <exception>
#include <string>

// Argument id of an error that names no argument.
inline constexpr const char* kArgUndefinedId = "undefined";

class ArgException : public std::exception {
public:
  ArgException(const std::string& text = "undefined exception",
               const std::string& id = kArgUndefinedId,
               const std::string& typeDescription = "Generic ArgException");
  ~ArgException() noexcept override = default;

  std::string errorText() const { return text_; }
  // " " for an error without an argument, else "Argument: " + the id.
  std::string argumentId() const;
  std::string typeDescription() const { return typeDescription_; }
  // id + " -- " + text.
  const char* what() const noexcept override;

private:
  std::string text_;
  std::string id_;
  std::string typeDescription_;
  std::string what_; // kept per object, so what() stays valid while the exception lives
};

// A value that cannot be taken or converted.
class ArgParseException : public ArgException {
public:
  ArgParseException(const std::string& text = "undefined exception",
                    const std::string& id = kArgUndefinedId);
};

// Tokens that break the arguments' rules.
class CmdLineParseException : public ArgException {
public:
  CmdLineParseException(const std::string& text = "undefined exception",
                        const std::string& id = kArgUndefinedId);
};

// An argument badly defined by the program itself.
class SpecificationException : public ArgException {
public:
  SpecificationException(const std::string& text = "undefined exception",
                         const std::string& id = kArgUndefinedId);
};

// Ends a parse with a process exit status (after help, version or a
// reported error).
class ExitException {
public:
  explicit ExitException(int status) : status_(status) {}
  int exitStatus() const { return status_; }

private:
  int status_;
};
