// GDB target descriptions of the register modules. GDB numbers the
// registers in document order from 0 unless a regnum says otherwise, so the
// order here is the order of the g text: r0-pc (0-15), xpsr (25), d0-d15 and
// fpscr (26-42), the system registers (93-98) and the security extension
// (99-114).
#include <string>

#include "modules/cortex_m_register_modules.h"

namespace {

struct Reg {
  const char* name;
  int bitsize;
  const char* type;  // or null
  const char* group; // or null
  int regnum;        // or -1
};

void _appendReg(std::string& out, const Reg& r) {
  out += "  <reg name=\"";
  out += r.name;
  out += "\" bitsize=\"" + std::to_string(r.bitsize) + "\"";
  if (r.type != nullptr) {
    out += " type=\"";
    out += r.type;
    out += "\"";
  }
  if (r.group != nullptr) {
    out += " group=\"";
    out += r.group;
    out += "\"";
  }
  if (r.regnum >= 0) {
    out += " regnum=\"" + std::to_string(r.regnum) + "\"";
  }
  out += "/>";
}

std::string _build(bool fpu, bool secExt) {
  // The architecture element lets GDB decode the registers as Arm even when
  // it has no ELF file to take the architecture from.
  std::string out = "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\">"
                    "<target><architecture>arm</architecture>";
  out += "<feature name=\"org.gnu.gdb.arm.m-profile\">";
  for (int i = 0; i <= 12; ++i) {
    const std::string name = "r" + std::to_string(i);
    _appendReg(out, {name.c_str(), 32, nullptr, nullptr, -1});
  }
  _appendReg(out, {"sp", 32, "data_ptr", nullptr, -1});
  _appendReg(out, {"lr", 32, nullptr, nullptr, -1});
  _appendReg(out, {"pc", 32, "code_ptr", nullptr, -1});
  _appendReg(out, {"xpsr", 32, nullptr, nullptr, 25});
  out += "</feature>";
  if (fpu) {
    out += "<feature name=\"org.gnu.gdb.arm.vfp\">";
    for (int i = 0; i <= 15; ++i) {
      const std::string name = "d" + std::to_string(i);
      _appendReg(out, {name.c_str(), 64, "ieee_double", nullptr, -1});
    }
    _appendReg(out, {"fpscr", 32, "int", "float", -1});
    out += "</feature>";
  }
  out += "<feature name=\"org.gnu.gdb.arm.m-system\">";
  _appendReg(out, {"primask", 32, nullptr, nullptr, 93});
  _appendReg(out, {"basepri", 32, nullptr, nullptr, 94});
  _appendReg(out, {"faultmask", 32, nullptr, nullptr, 95});
  _appendReg(out, {"control", 32, nullptr, nullptr, 96});
  _appendReg(out, {"msp", 32, "data_ptr", nullptr, 97});
  _appendReg(out, {"psp", 32, "data_ptr", nullptr, 98});
  out += "</feature>";
  if (secExt) {
    out += "<feature name=\"org.gnu.gdb.arm.secext\">";
    const char* const stackNames[8] = {"msp_ns",   "psp_ns",   "msp_s",     "psp_s",
                                       "msplim_s", "psplim_s", "msplim_ns", "psplim_ns"};
    for (int i = 0; i < 8; ++i) {
      _appendReg(out, {stackNames[i], 32, "data_ptr", nullptr, 99 + i});
    }
    const char* const specialNames[8] = {"primask_s",  "basepri_s",  "faultmask_s",  "control_s",
                                         "primask_ns", "basepri_ns", "faultmask_ns", "control_ns"};
    for (int i = 0; i < 8; ++i) {
      _appendReg(out, {specialNames[i], 32, nullptr, nullptr, 107 + i});
    }
    out += "</feature>";
  }
  out += "</target>";
  return out;
}

} // namespace

const char* targetDescriptionXml(bool fpu, bool secExt) {
  // Built once, on first use; thread-safe by the rules of local statics.
  static const std::string kDescriptions[4] = {_build(false, false), _build(true, false),
                                               _build(false, true), _build(true, true)};
  return kDescriptions[(fpu ? 1 : 0) + (secExt ? 2 : 0)].c_str();
}
