/*
 * PRJFILE: the project file ("*.ondara"), an XML document read and written
 * through TinyXML. Every value is an attribute. Fractions ("Level",
 * "YOffset") are written with 17 significant digits so they read back
 * exactly, and "MaxValue" as the exact integer range of the type.
 */
#ifndef TIXML_USE_STL
#define TIXML_USE_STL
#endif
#include <tinyxml.h>

#include "app_private.h"
#include "prjfile_private.h"

#include <errno.h>
#include <limits.h>
#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

static void _SetInt(TiXmlElement* p, const char* sName, long long v) {
  char ac[32];
  _APP_Format(ac, sizeof(ac), "%lld", v);
  p->SetAttribute(sName, ac);
}

static void _SetDouble(TiXmlElement* p, const char* sName, const char* sFormat, double v) {
  char ac[64];
  _APP_Format(ac, sizeof(ac), sFormat, v);
  p->SetAttribute(sName, ac);
}

static TiXmlElement* _Add(TiXmlNode* pParent, const char* sName) {
  return pParent->LinkEndChild(new TiXmlElement(sName))->ToElement();
}

static void _AddName(TiXmlElement* pParent, const char* sElement, const char* sName) {
  _Add(pParent, sElement)->SetAttribute("Name", sName);
}

/* The range of a type as an exact integer text. */
static void _FormatMaxValue(double v, char* sBuffer, size_t Size) {
  if (v >= 18446744073709551615.0) {
    _APP_Format(sBuffer, Size, "%llu", 18446744073709551615ull);
  } else if (v >= 9223372036854775807.0) {
    _APP_Format(sBuffer, Size, "%lld", 9223372036854775807ll);
  } else if (v >= 0 && v < 18446744073709551615.0) {
    _APP_Format(sBuffer, Size, "%llu", (unsigned long long)v);
  } else {
    _APP_Format(sBuffer, Size, "%lld", (long long)v);
  }
}

/* The trigger, when it names a variable. The file names the variable as
 * its "Symbol" entries do: "Symbol" by its name, which earlier versions
 * read, "SymbolWithParents" by its full name, which tells apart variables
 * of the same name (sample.value and samples[1].value), "SymbolFile" and
 * "SymbolFunction" by its source file and the function that declares it
 * ("" at file scope), which tell apart statics of one name in two source
 * files or two functions, and "SymbolAddress" by its address. A trigger
 * whose variable is not selected (a project opened so, which was told) is
 * kept as the record names it: only the user's change drops it. */
static void _SaveTrigger(TiXmlElement* pParent, const PRJ_TRIGGER* t,
                         const APP_SEL_CELL* pList) {
  const SYMBOL_NODE* pTrigNode = APP_FindTriggerIn(pList, t);
  if (pTrigNode == NULL && t->acSymbol[0] == 0) {
    return;
  }
  PRJ_TRIGGER Id = *t;
  if (pTrigNode) {
    PRJ_SetTriggerSymbol(&Id, pTrigNode);
  }
  char ac[64];
  TiXmlElement* pTrig = _Add(_Add(pParent, "Trigger"), "Options");
  _SetDouble(pTrig, "Level", "%.17g", t->Level);
  pTrig->SetAttribute("Symbol", Id.acName[0] ? Id.acName : Id.acSymbol);
  pTrig->SetAttribute("SymbolWithParents", Id.acSymbol);
  if (Id.acFile[0] || pTrigNode) {
    pTrig->SetAttribute("SymbolFile", Id.acFile);
  }
  if (Id.Addr || pTrigNode) {
    _APP_Format(ac, sizeof(ac), "0x%.8X", Id.Addr);
    pTrig->SetAttribute("SymbolAddress", ac);
  }
  if (Id.HasFunction) {
    pTrig->SetAttribute("SymbolFunction", Id.acFunction);
  }
  _SetInt(pTrig, "On", t->On ? 1 : 0);
  _SetInt(pTrig, "Auto", t->Auto ? 1 : 0);
  _SetInt(pTrig, "Rise", t->Rise ? 1 : 0);
  _SetInt(pTrig, "Fall", t->Fall ? 1 : 0);
}

/* One "Symbol" element per variable of the list, in its order. */
static void _SaveSymbols(TiXmlElement* pParent, const APP_SEL_CELL* pList) {
  for (const APP_SEL_CELL* p = pList; p; p = p->pNext) {
    const SYMBOL_NODE* n = p->pNode;
    TiXmlElement* o = _Add(_Add(pParent, "Symbol"), "Options");
    char ac[64];
    o->SetAttribute("Name", n->acName);
    _APP_Format(ac, sizeof(ac), "0x%.8X", n->Addr);
    o->SetAttribute("Address", ac);
    o->SetAttribute("Type", n->acTypeName);
    _SetInt(o, "TypeID", n->TypeId);
    _SetInt(o, "Size", n->Size);
    _SetInt(o, "GraphColorRed", (n->pVar->Color >> 16) & 0xFF);
    _SetInt(o, "GraphColorGreen", (n->pVar->Color >> 8) & 0xFF);
    _SetInt(o, "GraphColorBlue", n->pVar->Color & 0xFF);
    // A run that took no value leaves the statistics at their starting
    // bounds, which are no values sampled: written as 0, as a file without
    // them is read.
    int HasStatistics = n->pVar->Min <= n->pVar->Max;
    _SetDouble(o, "YMinSampled", "%g", HasStatistics ? n->pVar->Min : 0);
    _SetDouble(o, "YMaxSampled", "%g", HasStatistics ? n->pVar->Max : 0);
    _SetDouble(o, "YAvgSampled", "%g", HasStatistics ? n->pVar->Avg : 0);
    _SetInt(o, "Offset", n->pVar->RecordOffset);
    _SetInt(o, "ShowInGraph", n->pVar->ShowInGraph ? 1 : 0);
    _SetDouble(o, "YOffset", "%.17g", n->pVar->YOffset);
    _SetInt(o, "IsAutoConfig", n->pVar->IsAutoConfig ? 1 : 0);
    _SetInt(o, "YResolution", n->pVar->YResolution);
    _FormatMaxValue(n->pVar->MaxValue, ac, sizeof(ac));
    o->SetAttribute("MaxValue", ac);
    o->SetAttribute("File", n->acFile);
    _SetInt(o, "DrawStyle", n->pVar->DrawStyle);
    o->SetAttribute("NameWithParents", n->sFullName ? n->sFullName : n->acName);
    // Written for every variable, "" at file scope: a file without it is
    // an earlier version's, which named no function.
    const char* sFunction = APP_GetFunction(n);
    if (sFunction) {
      o->SetAttribute("Function", sFunction);
    }
  }
}

/* The last error of a load or a save, for PRJFILE_GetError. */
static char _acError[APP_NAME_SIZE];

/* The first attribute (or text) of the element and those in it that holds
 * a control character XML 1.0 has no place for, even written as a
 * reference (C0 but tab, line feed and carriage return): other readers
 * refuse a file that holds one. NULL when none does; *pByte is the byte,
 * *psAttribute the attribute's name ("" for a text). */
static const TiXmlNode* _FindControl(const TiXmlNode* pNode, unsigned* pByte,
                                     const char** psAttribute) {
  auto Find = [pByte](const char* s) {
    for (; s && *s; s++) {
      unsigned char c = (unsigned char)*s;
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        *pByte = c;
        return 1;
      }
    }
    return 0;
  };
  const TiXmlElement* e = pNode->ToElement();
  for (const TiXmlAttribute* a = e ? e->FirstAttribute() : NULL; a; a = a->Next()) {
    if (Find(a->Value())) {
      *psAttribute = a->Name();
      return pNode;
    }
  }
  if (pNode->ToText() && Find(pNode->Value())) {
    *psAttribute = "";
    return pNode;
  }
  for (const TiXmlNode* c = pNode->FirstChild(); c; c = c->NextSibling()) {
    const TiXmlNode* r = _FindControl(c, pByte, psAttribute);
    if (r) {
      return r;
    }
  }
  return NULL;
}

/* The text of the error of a control character found by _FindControl. */
static void _FormatControl(char* sBuffer, size_t Size, unsigned Byte, const char* sAttribute) {
  if (sAttribute[0]) {
    _APP_Format(sBuffer, Size,
                "The value of \"%s\" holds the control character 0x%.2X, which a project "
                "file cannot hold.",
                sAttribute, Byte);
  } else {
    _APP_Format(sBuffer, Size,
                "The file holds the control character 0x%.2X, which a project file cannot "
                "hold.",
                Byte);
  }
}

/* The VSR selection and trigger an HXT session keeps for the way back to
 * VSR, as the project file holds them: an HXT session's variables are its
 * channel's, and the user's own would otherwise be lost with the switch. */
static TiXmlElement* _pKeptVSR;

void PRJFILE_ForgetVSRSelection(void) {
  GUI_Lock();
  delete _pKeptVSR;
  _pKeptVSR = NULL;
  GUI_Unlock();
}

int PRJFILE_HasKeptVSRSelection(void) {
  GUI_Lock();
  int r = _pKeptVSR != NULL;
  GUI_Unlock();
  return r;
}

void PRJFILE_KeepVSRSelection(const PRJ_TRIGGER* pTrigger) {
  GUI_Lock();
  delete _pKeptVSR;
  _pKeptVSR = NULL;
  // With no variable there is nothing to go back to (a trigger needs one).
  if (APP_GetSelection()) {
    _pKeptVSR = new TiXmlElement("VSRSelection");
    _SaveTrigger(_pKeptVSR, pTrigger, APP_GetSelection());
    _SaveSymbols(_pKeptVSR, APP_GetSelection());
  }
  GUI_Unlock();
}

int PRJFILE_Save(const char* sPath) {
  PROJECT_SETTINGS S;
  PRJ_GetAllSettings(&S);
  const PRJ_CORE* c = &S.Core;
  TiXmlDocument Doc;
  // The selection and its nodes change under the window lock (the symbol
  // selection and the watch table edit them on the GUI thread).
  GUI_Lock();
  Doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
  TiXmlElement* pRoot = _Add(&Doc, "OndaraProject");
  TiXmlElement* pVer = _Add(pRoot, "FileVersion");
  pVer->SetAttribute("major", 1);
  pVer->SetAttribute("minor", 1);
  TiXmlElement* pPrj = _Add(pRoot, "Project");
  TiXmlElement* pCfg = _Add(pPrj, "Configuration");
  TiXmlElement* pOpt = _Add(_Add(pCfg, "Trovik"), "Options");
  _SetInt(pOpt, "Connection", c->IsExistingSession ? 4 : c->ConnectionKind);
  _SetInt(pOpt, "IsHXTSession", c->IsHXTSession ? 1 : 0);
  _SetInt(pOpt, "IsHXTWithTimeStamp", c->IsHXTWithTimestamp ? 1 : 0);
  _SetInt(pOpt, "SamplingPeriod", c->SamplingPeriod);
  _SetInt(pOpt, "SerialNo", c->SerialNo);
  _SetInt(pOpt, "JTAG_IRPre", c->JTAG_IRPre);
  _SetInt(pOpt, "JTAG_DRPre", c->JTAG_DRPre);
  pOpt->SetAttribute("IP", c->acIP);
  pOpt->SetAttribute("TargetDevice", c->acDevice);
  pOpt->SetAttribute("TargetInterface", c->Interface == PRJ_IF_JTAG   ? "JTAG"
                                        : c->Interface == PRJ_IF_FINE ? "FINE"
                                                                      : "SWD");
  _SetInt(pOpt, "InterfaceSpeed", c->Speed);
  if (c->acScriptFile[0]) {
    _AddName(pCfg, "ScriptFile", c->acScriptFile);
  }
  _AddName(pCfg, "ElfFile", c->acELFFile);
  if (c->acDataFile[0]) {
    _AddName(pCfg, "DataFile", c->acDataFile);
  }
  if (c->acRawFile[0]) {
    _AddName(pCfg, "RawFile", c->acRawFile);
  }
  _SetInt(_Add(_Add(pCfg, "Scope"), "Options"), "TimeResolutionUs", S.View.TimeResolutionUs);
  _SaveTrigger(pCfg, &S.Trigger, APP_GetSelection());
  TiXmlElement* pWin = _Add(pPrj, "Windows");
  _SetInt(_Add(pWin, "Graph"), "Show", S.View.ShowGraph ? 1 : 0);
  _SetInt(_Add(pWin, "Watch"), "Show", S.View.ShowWatch ? 1 : 0);
  _SaveSymbols(_Add(pPrj, "SelectedSymbols"), APP_GetSelection());
  if (c->IsHXTSession && _pKeptVSR) {
    pPrj->InsertEndChild(*_pKeptVSR);
  }
  GUI_Unlock();
  // Such a file would be refused at its next open, here and by other
  // readers: the old file stays instead, and the error names the value.
  unsigned Byte;
  const char* sAttribute;
  if (_FindControl(&Doc, &Byte, &sAttribute)) {
    _FormatControl(_acError, sizeof(_acError), Byte, sAttribute);
    return PRJFILE_HAS_CONTROL;
  }
  TiXmlPrinter Printer;
  Printer.SetIndent("    ");
  Doc.Accept(&Printer);
  // The caller reports a failure with the file's name. One this large
  // would be refused at its next open: the old file stays instead.
  if (Printer.Size() > PRJFILE_MAX_SIZE) {
    return PRJFILE_TOO_LARGE;
  }
  if (SYS_FILE_ReplaceContents(sPath, Printer.CStr(), (U32)Printer.Size()) != 0) {
    return -1;
  }
  return 0;
}

/*********************************************************************
 * Loading
 *
 * A value that is there but cannot be taken as it stands (a number outside
 * its field, a text that is not UTF-8) refuses the whole file with an error
 * that names the attribute: the first one found is kept and the load ends
 * with -1 before anything is applied.
 */
const char* PRJFILE_GetError(void) {
  return _acError;
}

static int _Refuse(const char* sWhy, const char* sName) {
  if (_acError[0] == 0) {
    _APP_Format(_acError, sizeof(_acError), "The value of \"%s\" %s.", sName, sWhy);
  }
  return -1;
}

/* A required element the file lacks (in its parent, when the name alone
 * does not tell which one). */
static int _LacksElement(const char* sName, const char* sParent) {
  if (_acError[0] == 0) {
    _APP_Format(_acError, sizeof(_acError), "The project has no \"%s\" element%s%s%s.", sName,
                sParent ? " in \"" : "", sParent ? sParent : "", sParent ? "\"" : "");
  }
  return -1;
}

/* A required value that is missing, or there and no number (the other
 * faults of a value have named it already). */
static int _Required(const TiXmlElement* p, const char* sName, const char* sElement) {
  if (p == NULL || p->Attribute(sName) == NULL) {
    if (_acError[0] == 0) {
      _APP_Format(_acError, sizeof(_acError), "The project has no \"%s\" value%s%s%s.", sName,
                  sElement ? " in \"" : "", sElement ? sElement : "", sElement ? "\"" : "");
    }
    return -1;
  }
  return _Refuse("is not a number", sName);
}

/* Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
 * Returns the length of the valid start of the text. */
static size_t _ValidUTF8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned c = s[i];
    size_t k = c < 0x80             ? 1
               : (c & 0xE0) == 0xC0 ? 2
               : (c & 0xF0) == 0xE0 ? 3
               : (c & 0xF8) == 0xF0 ? 4
                                    : 0;
    if (k == 0 || i + k > n) {
      return i;
    }
    U32 u = k == 1 ? c : k == 2 ? (c & 0x1F) : k == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t j = 1; j < k; j++) {
      if ((s[i + j] & 0xC0) != 0x80) {
        return i;
      }
      u = (u << 6) | (s[i + j] & 0x3F);
    }
    static const U32 _aMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < _aMin[k] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
      return i;
    }
    i += k;
  }
  return n;
}

/* 0 and the value; 1 when the attribute is absent or holds no number (the
 * caller's default or failure); -1 when the number lies outside [Min, Max]. */
static int _GetNumber(const TiXmlElement* p, const char* sName, long long Min, long long Max,
                      long long* pValue) {
  const char* s = p ? p->Attribute(sName) : NULL;
  if (s == NULL) {
    return 1;
  }
  char* pEnd;
  errno = 0;
  long long v = strtoll(s, &pEnd, 0);
  if (pEnd == s) {
    return 1;
  }
  if (errno == ERANGE || v < Min || v > Max) {
    return _Refuse("is out of range", sName);
  }
  *pValue = v;
  return 0;
}

static int _GetInt(const TiXmlElement* p, const char* sName, int* pValue) {
  long long v;
  int r = _GetNumber(p, sName, INT_MIN, INT_MAX, &v);
  if (r == 0) {
    *pValue = (int)v;
  }
  return r == 0 ? 0 : -1;
}

static int _GetU32(const TiXmlElement* p, const char* sName, U32* pValue) {
  long long v;
  int r = _GetNumber(p, sName, 0, 0xFFFFFFFFll, &v);
  if (r == 0) {
    *pValue = (U32)v;
  }
  return r == 0 ? 0 : -1;
}

static int _GetDouble(const TiXmlElement* p, const char* sName, double* pValue) {
  const char* s = p ? p->Attribute(sName) : NULL;
  if (s == NULL) {
    return -1;
  }
  // The C locale's '.' whatever the user's locale.
  char* pEnd;
  double v = strtod(s, &pEnd);
  if (pEnd == s) {
    return -1;
  }
  if (!isfinite(v)) {
    return _Refuse("is out of range", sName);
  }
  *pValue = v;
  return 0;
}

/* A text is kept as it stands, so it must be UTF-8, which the file's
 * declaration promises and its next reader relies on. */
static int _GetText(const TiXmlElement* p, const char* sName, char* sBuffer, unsigned Size) {
  const char* s = p ? p->Attribute(sName) : NULL;
  if (s == NULL) {
    return -1;
  }
  size_t n = strlen(s);
  if (_ValidUTF8((const unsigned char*)s, n) != n) {
    return _Refuse("is not UTF-8 text", sName);
  }
  // Cut on a character's boundary, so a long text stays UTF-8.
  size_t Len = n < Size ? n : Size - 1;
  while (Len > 0 && Len < n && ((unsigned char)s[Len] & 0xC0) == 0x80) {
    Len--;
  }
  memcpy(sBuffer, s, Len);
  sBuffer[Len] = 0;
  return 0;
}

/* A text that names something (sWhat: "a path", "a name") is never cut:
 * the cut one can name another file, variable or function. A longer one
 * than this program keeps (and writes) refuses the file; sLabel names it in
 * the error. */
static int _GetWhole(const TiXmlElement* p, const char* sName, const char* sLabel,
                     const char* sWhat, char* sBuffer, unsigned Size) {
  const char* s = p ? p->Attribute(sName) : NULL;
  if (s && strlen(s) >= Size) {
    char acWhy[80];
    _APP_Format(acWhy, sizeof(acWhy), "is longer than the %u characters %s can have", Size - 1,
                sWhat);
    return _Refuse(acWhy, sLabel);
  }
  return _GetText(p, sName, sBuffer, Size);
}

static int _GetPath(const TiXmlElement* p, const char* sName, const char* sLabel, char* sBuffer) {
  return _GetWhole(p, sName, sLabel, "a path", sBuffer, APP_PATH_SIZE);
}

/* A variable's, a function's or a type's name (APP_NAME_SIZE), or a full
 * name (PRJ_TRIGGER_NAME_SIZE): the ELF file's names are taken as long. A
 * cut type's name would no longer match its variable at Reparse & Match. */
static int _GetName(const TiXmlElement* p, const char* sName, char* sBuffer, unsigned Size) {
  return _GetWhole(p, sName, sName, "a name", sBuffer, Size);
}

/* An unsigned number of the file (decimal, or hexadecimal with "0x", or
 * hexadecimal always with Base 16) that must fit 32 bits. */
static int _GetU32Text(const TiXmlElement* p, const char* sName, int Base, U32* pValue) {
  char ac[64];
  if (_GetText(p, sName, ac, sizeof(ac)) != 0) {
    return -1;
  }
  const char* s = ac;
  while (*s == ' ') {
    s++;
  }
  char* pEnd;
  errno = 0;
  unsigned long long v = strtoull(s, &pEnd, Base);
  if (pEnd == s) {
    return -1;
  }
  if (*s == '-' || errno == ERANGE || v > 0xFFFFFFFFull) {
    return _Refuse("is out of range", sName);
  }
  *pValue = (U32)v;
  return 0;
}

static int _GetFlag(const TiXmlElement* p, const char* sName, U8* pFlag) {
  int v;
  if (_GetInt(p, sName, &v) != 0) {
    return -1;
  }
  *pFlag = v == 1;
  return 0;
}

static int _LoadConnection(const TiXmlElement* pOpt, PRJ_CORE* c) {
  int v;
  if (pOpt == NULL) {
    return _LacksElement("Options", "Trovik");
  }
  if (_GetInt(pOpt, "Connection", &v) != 0) {
    return _Required(pOpt, "Connection", NULL);
  }
  c->ConnectionKind = v == 2 ? PRJ_CONN_IP : PRJ_CONN_USB;
  if (v == 4) {
    c->IsExistingSession = 1;
  }
  c->IsHXTSession = _GetInt(pOpt, "IsHXTSession", &v) == 0 && v == 1;
  c->IsHXTWithTimestamp = _GetInt(pOpt, "IsHXTWithTimeStamp", &v) != 0 || v == 1;
  // A period of 0 samples nothing: the start then failed with boxes that
  // told of other causes.
  long long Period;
  if (_GetNumber(pOpt, "SamplingPeriod", 1, 0xFFFFFFFFll, &Period) == 0) {
    c->SamplingPeriod = (U32)Period;
  } else {
    c->SamplingPeriod = 1000;
  }
  c->SerialNo = 0;
  if (c->ConnectionKind == PRJ_CONN_USB && _GetU32(pOpt, "SerialNo", &c->SerialNo) != 0) {
    c->SerialNo = 0;
  }
  c->JTAG_IRPre = _GetInt(pOpt, "JTAG_IRPre", &v) == 0 ? v : 0;
  c->JTAG_DRPre = _GetInt(pOpt, "JTAG_DRPre", &v) == 0 ? v : 0;
  if (c->ConnectionKind == PRJ_CONN_IP && _GetText(pOpt, "IP", c->acIP, sizeof(c->acIP)) != 0) {
    return _Required(pOpt, "IP", NULL);
  }
  int Required = !c->IsExistingSession;
  if (_GetText(pOpt, "TargetDevice", c->acDevice, sizeof(c->acDevice)) != 0 && Required) {
    return _Required(pOpt, "TargetDevice", NULL);
  }
  const char* sIf = pOpt->Attribute("TargetInterface");
  if (sIf && strcmp(sIf, "JTAG") == 0) {
    c->Interface = PRJ_IF_JTAG;
  } else if (sIf && strcmp(sIf, "SWD") == 0) {
    c->Interface = PRJ_IF_SWD;
  } else if (sIf && strcmp(sIf, "FINE") == 0) {
    c->Interface = PRJ_IF_FINE;
  } else if (Required) {
    return sIf ? _Refuse("is not JTAG, SWD or FINE", "TargetInterface")
               : _Required(pOpt, "TargetInterface", NULL);
  }
  if (_GetInt(pOpt, "InterfaceSpeed", &v) == 0) {
    c->Speed = v;
  } else if (Required) {
    return _Required(pOpt, "InterfaceSpeed", NULL);
  }
  return 0;
}

static int _LoadFileName(const TiXmlElement* pCfg, const char* sElement, char* sBuffer) {
  const TiXmlElement* p = pCfg->FirstChildElement(sElement);
  if (p == NULL) {
    return 0;
  }
  return _GetPath(p, "Name", sElement, sBuffer) == 0 ? 0 : _Required(p, "Name", sElement);
}

static int _DeriveTypeId(const SYMBOL_NODE* n, int IsSigned) {
  int k = n->Size == 1 ? 0 : n->Size == 2 ? 1 : n->Size == 4 ? 2 : n->Size == 8 ? 3 : -1;
  if (n->Size == 1 && strstr(n->acTypeName, "_Bool")) {
    return APP_TYPE_BOOL;
  }
  if (n->Size == 4 && strstr(n->acTypeName, "float")) {
    return APP_TYPE_FLOAT;
  }
  if (n->Size == 8 && strstr(n->acTypeName, "double")) {
    return APP_TYPE_DOUBLE;
  }
  if (k < 0) {
    return APP_TYPE_UNSUPPORTED;
  }
  return (IsSigned ? APP_TYPE_I8 : APP_TYPE_U8) + k;
}

static int _LoadSymbol(const TiXmlElement* o, SYMBOL_NODE* n) {
  int v;
  double d;
  char acText[APP_PATH_SIZE];
  if (o == NULL) {
    return _LacksElement("Options", "Symbol");
  }
  if (_GetName(o, "Name", acText, APP_NAME_SIZE) != 0) {
    return _Required(o, "Name", NULL);
  }
  APP_SetNodeName(n, acText);
  if (_GetU32Text(o, "Address", 16, &n->Addr) != 0) {
    return _Required(o, "Address", NULL);
  }
  if (_GetName(o, "Type", acText, APP_NAME_SIZE) != 0) {
    return _Required(o, "Type", NULL);
  }
  APP_SetNodeTypeName(n, acText);
  if (_GetU32Text(o, "Size", 0, &n->Size) != 0) {
    return _Required(o, "Size", NULL);
  }
  if (_GetInt(o, "TypeID", &v) == 0) {
    // Ids past 255 are unknown ones as much as 15 to 255 are.
    n->TypeId = (U8)(v >= 0 && v <= 255 ? v : 255);
  } else {
    if (_GetInt(o, "IsSigned", &v) != 0) {
      return _Required(o, "IsSigned", NULL);
    }
    n->IsSigned = v == 1;
    n->TypeId = (U8)_DeriveTypeId(n, v == 1);
  }
  long long r, g, b;
  if (_GetNumber(o, "GraphColorRed", 0, 255, &r)) {
    return _Required(o, "GraphColorRed", NULL);
  }
  if (_GetNumber(o, "GraphColorGreen", 0, 255, &g)) {
    return _Required(o, "GraphColorGreen", NULL);
  }
  if (_GetNumber(o, "GraphColorBlue", 0, 255, &b)) {
    return _Required(o, "GraphColorBlue", NULL);
  }
  n->pVar->Color = 0xFF000000u | ((U32)(r & 0xFF) << 16) | ((U32)(g & 0xFF) << 8) | (U32)(b & 0xFF);
  n->pVar->Min = _GetDouble(o, "YMinSampled", &d) == 0 ? d : 0;
  n->pVar->Max = _GetDouble(o, "YMaxSampled", &d) == 0 ? d : 0;
  n->pVar->Avg = _GetDouble(o, "YAvgSampled", &d) == 0 ? d : 0;
  if (_GetU32(o, "Offset", &n->pVar->RecordOffset) != 0) {
    n->pVar->RecordOffset = 0;
  }
  if (_GetFlag(o, "ShowInGraph", &n->pVar->ShowInGraph)) {
    return _Required(o, "ShowInGraph", NULL);
  }
  if (_GetDouble(o, "YOffset", &n->pVar->YOffset)) {
    return _Required(o, "YOffset", NULL);
  }
  if (_GetFlag(o, "IsAutoConfig", &n->pVar->IsAutoConfig)) {
    return _Required(o, "IsAutoConfig", NULL);
  }
  if (_GetU32(o, "YResolution", &n->pVar->YResolution)) {
    return _Required(o, "YResolution", NULL);
  }
  // Written back as an integer: beyond the integers of 64 bits it has no text.
  if (_GetDouble(o, "MaxValue", &n->pVar->MaxValue) != 0) {
    return _Required(o, "MaxValue", NULL);
  }
  if (n->pVar->MaxValue < -9223372036854775808.0) {
    return _Refuse("is out of range", "MaxValue");
  }
  if (_GetPath(o, "File", "File", acText) != 0) {
    return _Required(o, "File", NULL);
  }
  APP_SetNodeFile(n, acText);
  // Optional: earlier versions named no function.
  if (o->Attribute("Function")) {
    if (_GetName(o, "Function", acText, APP_NAME_SIZE) != 0) {
      return -1;
    }
    APP_SetNodeFunction(n, acText);
  } else {
    APP_SetNodeFunction(n, NULL);
  }
  if (_GetU32(o, "DrawStyle", &n->pVar->DrawStyle) != 0) {
    n->pVar->DrawStyle = 0;
  }
  const char* sFull = o->Attribute("NameWithParents");
  APP_SetFullName(n, sFull ? sFull : n->acName);
  if (n->TypeId == APP_TYPE_BITFIELD) {
    // The bits are taken again from the tree when the ELF file is parsed.
    n->BitSize = 32;
  }
  return 0;
}

#define _MAX_FILE_SIZE PRJFILE_MAX_SIZE

/* The attribute whose value holds the byte at Offset, for the error text
 * ("" when the byte lies outside an attribute's quotes). */
static void _AttributeAt(const std::string& Text, size_t Offset, char* sName, size_t Size) {
  sName[0] = 0;
  size_t i = Offset;
  while (i > 0 && Text[i] != '"' && Text[i] != '\'' && Text[i] != '<' && Text[i] != '>') {
    i--;
  }
  if (Text[i] != '"' && Text[i] != '\'') {
    return;
  }
  size_t j = i;
  while (j > 0 && Text[j - 1] == ' ') {
    j--;
  }
  if (j == 0 || Text[j - 1] != '=') {
    return;
  }
  j--;
  while (j > 0 && Text[j - 1] == ' ') {
    j--;
  }
  size_t End = j;
  while (j > 0 && (isalnum((unsigned char)Text[j - 1]) || Text[j - 1] == '_')) {
    j--;
  }
  if (End > j) {
    UTIL_CopyString(sName, Text.substr(j, End - j).c_str(), (unsigned)Size);
  }
}

/* Line and column (from 1) of the byte at Offset. */
static void _Position(const std::string& Text, size_t Offset, int* pLine, int* pColumn) {
  size_t LineStart = Offset > 0 ? Text.rfind('\n', Offset - 1) : std::string::npos;
  LineStart = LineStart == std::string::npos ? 0 : LineStart + 1;
  *pLine = 1 + (int)std::count(Text.begin(), Text.begin() + (long)LineStart, '\n');
  *pColumn = (int)(Offset - LineStart) + 1;
}

/* Reads the file and checks that it is UTF-8 throughout before the XML
 * reader sees it: that reader takes a lead byte for the start of a
 * character and swallows what follows, quotes and all. */
static int _ReadDocument(const char* sPath, TiXmlDocument* pDoc) {
  // Only a regular file: a named pipe without a writer held the worker.
  SYS_FILE_HANDLE h = SYS_FILE_OpenToRead(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ, 0, 0);
  if (h == SYS_FILE_INVALID_HANDLE) {
    // The reasons of the settings box; the rest by the system's number.
    int IsReadOnly;
    U32 Error = SYS_GetLastError();
    const char* sReason = _APP_FileErrorReason(sPath, 0, &IsReadOnly);
    if (sReason) {
      _APP_Format(_acError, sizeof(_acError), "%s", sReason);
    } else {
      _APP_Format(_acError, sizeof(_acError), "System error %u!", (unsigned)Error);
    }
    return -1;
  }
  I64 Size = SYS_FILE_GetSize64(h);
  std::string Text;
  int r = -1;
  if (Size > (I64)_MAX_FILE_SIZE) {
    _APP_Format(_acError, sizeof(_acError),
                "File too large - maximum file size (%u bytes) exceeded!", _MAX_FILE_SIZE);
  } else if (Size >= 0) {
    Text.resize((size_t)Size);
    r = Size == 0 || SYS_FILE_Read(h, &Text[0], (U32)Size) == (int)Size ? 0 : -1;
  }
  SYS_FILE_Close(h);
  if (r != 0) {
    if (_acError[0] == 0) {
      _APP_Format(_acError, sizeof(_acError), "Failed to read data!");
    }
    return -1;
  }
  size_t Valid = _ValidUTF8((const unsigned char*)Text.data(), Text.size());
  if (Valid != Text.size()) {
    char acName[64];
    _AttributeAt(Text, Valid, acName, sizeof(acName));
    if (acName[0]) {
      return _Refuse("is not UTF-8 text", acName);
    }
    int Line = 1;
    for (size_t i = 0; i < Valid; i++) {
      Line += Text[i] == '\n';
    }
    _APP_Format(_acError, sizeof(_acError), "Line %d is not UTF-8 text.", Line);
    return -1;
  }
  // A NUL would end the text the reader sees before the file does.
  if (memchr(Text.data(), 0, Text.size()) != NULL) {
    _APP_Format(_acError, sizeof(_acError), "The file holds a NUL character.");
    return -1;
  }
  int Why = 0;
  size_t Refused = _PRJFILE_FindRefused(Text.data(), Text.size(), &Why);
  if (Refused != std::string::npos) {
    int Line, Column;
    _Position(Text, Refused, &Line, &Column);
    if (Why == _PRJFILE_TOO_DEEP) {
      _APP_Format(_acError, sizeof(_acError),
                  "Reading stopped at line %d, column %d: Elements nested more than %d levels deep.",
                  Line, Column, _PRJFILE_MAX_DEPTH);
    } else {
      _APP_Format(_acError, sizeof(_acError),
                  "Reading stopped at line %d, column %d: An element has more than %d attributes.",
                  Line, Column, _PRJFILE_MAX_ATTRIBUTES);
    }
    return -1;
  }
  pDoc->Parse(Text.c_str(), NULL, TIXML_ENCODING_UTF8);
  if (!pDoc->Error()) {
    unsigned Byte;
    const char* sAttribute;
    const TiXmlNode* pAt = _FindControl(pDoc, &Byte, &sAttribute);
    if (pAt == NULL) {
      return 0;
    }
    char acWhat[200];
    _FormatControl(acWhat, sizeof(acWhat), Byte, sAttribute);
    _APP_Format(_acError, sizeof(_acError), "Line %d: %s", pAt->Row(), acWhat);
    return -1;
  }
  // No markup at all (an empty or a plain text file) is no project; other
  // faults say where the reader stopped. The reader gives no place when it
  // ran into the end of the text: a file cut short.
  if (pDoc->ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY) {
    _APP_Format(_acError, sizeof(_acError), "The file is not an Ondara project.");
  } else if (pDoc->ErrorRow() > 0) {
    _APP_Format(_acError, sizeof(_acError), "Reading stopped at line %d, column %d: %s",
                pDoc->ErrorRow(), pDoc->ErrorCol(), pDoc->ErrorDesc());
  } else {
    size_t LineStart = Text.rfind('\n');
    LineStart = LineStart == std::string::npos ? 0 : LineStart + 1;
    int Line = 1 + (int)std::count(Text.begin(), Text.end(), '\n');
    _APP_Format(_acError, sizeof(_acError),
                "Reading stopped at the end of the file (line %d, column %d): %s", Line,
                (int)(Text.size() - LineStart) + 1, pDoc->ErrorDesc());
  }
  return -1;
}

/* The trigger's variable as the file names it: by its name, by its full
 * name, source file and address where the file has them (a file of an
 * earlier version has the name alone, or the names alone). */
typedef struct {
  char acName[APP_NAME_SIZE];
  PRJ_TRIGGER Id; /* the full name, file and address */
} TRIGGER_NAMES;

/* The trigger element of pParent, when it has one (pNames takes the
 * variable's names as the file gives them); -1 when a value of it is
 * refused. */
static int _LoadTrigger(const TiXmlElement* pParent, PRJ_TRIGGER* t, TRIGGER_NAMES* pNames) {
  memset(t, 0, sizeof(*t));
  memset(pNames, 0, sizeof(*pNames));
  char* sSymbol = pNames->acName;
  const TiXmlElement* pTrig = pParent->FirstChildElement("Trigger");
  if (pTrig == NULL) {
    return 0;
  }
  const TiXmlElement* o = pTrig->FirstChildElement("Options");
  if (_GetDouble(o, "Level", &t->Level)) {
    return _Required(o, "Level", "Trigger");
  }
  if (_GetName(o, "Symbol", sSymbol, APP_NAME_SIZE)) {
    return _Required(o, "Symbol", "Trigger");
  }
  // Optional: a file of an earlier version names the variable only by name.
  PRJ_TRIGGER* pId = &pNames->Id;
  if (o->Attribute("SymbolWithParents") &&
      _GetName(o, "SymbolWithParents", pId->acSymbol, sizeof(pId->acSymbol))) {
    return -1;
  }
  if (o->Attribute("SymbolFile") && _GetPath(o, "SymbolFile", "SymbolFile", pId->acFile)) {
    return -1;
  }
  if (o->Attribute("SymbolAddress") && _GetU32Text(o, "SymbolAddress", 16, &pId->Addr)) {
    return _Required(o, "SymbolAddress", "Trigger");
  }
  if (o->Attribute("SymbolFunction")) {
    if (_GetName(o, "SymbolFunction", pId->acFunction, sizeof(pId->acFunction))) {
      return -1;
    }
    pId->HasFunction = 1;
  }
  static const char* const _asFlag[] = {"On", "Auto", "Rise", "Fall"};
  U8* apFlag[] = {&t->On, &t->Auto, &t->Rise, &t->Fall};
  for (int i = 0; i < 4; i++) {
    if (_GetFlag(o, _asFlag[i], apFlag[i])) {
      return _Required(o, _asFlag[i], "Trigger");
    }
  }
  return 0;
}

/* The trigger's variable: the variable of the list that the file's full
 * name, source file and address name (PRJ_TriggerFit); without a full name
 * (a file of an earlier version), the last variable of the list that has
 * the name the file gives. When none has it, the trigger keeps the names
 * as they stand. When the file's names fit several variables (it has no
 * source file, or the name alone) the user is told which one the trigger
 * is on, its file included: the file cannot say which one it meant. */
static void _NameTrigger(PRJ_TRIGGER* t, const TRIGGER_NAMES* pNames, const APP_SEL_CELL* pList) {
  const PRJ_TRIGGER* pId = &pNames->Id;
  U32 NumFit = 0;
  const SYMBOL_NODE* pNode = NULL;
  if (pId->acSymbol[0]) {
    pNode = APP_FindTriggerIn(pList, pId);
    for (const APP_SEL_CELL* p = pList; p; p = p->pNext) {
      NumFit += PRJ_TriggerFit(pId, APP_GetFullName(p->pNode), p->pNode->acFile,
                               APP_GetFunction(p->pNode), p->pNode->Addr) != 0;
    }
  } else {
    for (const APP_SEL_CELL* p = pList; p; p = p->pNext) {
      if (strcmp(p->pNode->acName, pNames->acName) == 0) {
        pNode = p->pNode;
        NumFit++;
      }
    }
  }
  if (pNode) {
    PRJ_SetTriggerSymbol(t, pNode);
  } else if (pId->acSymbol[0]) {
    UTIL_CopyString(t->acSymbol, pId->acSymbol, sizeof(t->acSymbol));
    UTIL_CopyString(t->acName, pNames->acName, sizeof(t->acName));
    UTIL_CopyString(t->acFile, pId->acFile, sizeof(t->acFile));
    UTIL_CopyString(t->acFunction, pId->acFunction, sizeof(t->acFunction));
    t->HasFunction = pId->HasFunction;
    t->Addr = pId->Addr;
  } else {
    UTIL_CopyString(t->acSymbol, pNames->acName, sizeof(t->acSymbol));
    UTIL_CopyString(t->acName, pNames->acName, sizeof(t->acName));
  }
  if (pNode == NULL && t->acSymbol[0]) {
    // Not dropped unseen: the bar shows no variable of it and a start
    // finds none to wait for. Kept as the file names it until the user
    // chooses another, should the variable be selected again.
    char acShown[APP_NAME_SIZE + APP_PATH_SIZE];
    const char* sFunction = t->HasFunction ? t->acFunction : NULL;
    APP_GetBoxName(t->acSymbol, t->acFile, sFunction, t->Addr, pList, acShown, sizeof(acShown));
    // Where no selected variable shares its name, its file says where it is.
    char acWhere[APP_PATH_SIZE + APP_NAME_SIZE + 40] = "";
    char acAlone[PRJ_TRIGGER_NAME_SIZE];
    UTIL_CopyString(acAlone, t->acSymbol, sizeof(acAlone));
    APP_CutForBox(acAlone, sizeof(acAlone));
    if (t->acFile[0] && strcmp(acShown, acAlone) == 0) {
      _APP_Format(acWhere, sizeof(acWhere), " of the source file [%s]", t->acFile);
    }
    char acMsg[sizeof(acShown) + sizeof(acWhere) + 400];
    _APP_Format(acMsg, sizeof(acMsg),
                "The project's trigger variable '%s'%s is not among its selected variables: a "
                "run cannot trigger on it.\nThe trigger is kept in the project as it is; select "
                "that variable to trigger on it, or choose another one in the trigger bar.",
                acShown, acWhere);
    APP_ShowWarning(acMsg);
    return;
  }
  // A file that gives the address chose among the variables of one name.
  int ByAddress = pId->acSymbol[0] && pNode &&
                  PRJ_TriggerFit(pId, APP_GetFullName(pNode), pNode->acFile,
                                 APP_GetFunction(pNode), pNode->Addr) == 2;
  if (NumFit > 1 && !ByAddress) {
    char acShown[APP_NAME_SIZE + APP_PATH_SIZE];
    APP_GetNodeBoxName(pNode, pList, acShown, sizeof(acShown));
    char acNamed[PRJ_TRIGGER_NAME_SIZE];
    UTIL_CopyString(acNamed, pId->acSymbol[0] ? pId->acSymbol : pNames->acName, sizeof(acNamed));
    APP_CutForBox(acNamed, sizeof(acNamed));
    char acMsg[sizeof(acNamed) + sizeof(acShown) + 300];
    _APP_Format(acMsg, sizeof(acMsg),
                "The project names its trigger variable only as '%s', which %u of the selected "
                "variables are called.\nThe trigger is on '%s'; if another one was meant, choose "
                "it in the trigger bar and save the project.",
                acNamed, NumFit, acShown);
    APP_ShowWarning(acMsg);
  }
}

/* The variables of pParent's "Symbol" elements (none without pParent), as
 * nodes of no tree; -1, with nothing kept, when one is refused. */
static int _LoadSymbols(const TiXmlElement* pParent, APP_SEL_CELL** ppList, U32* pNum) {
  APP_SEL_CELL* pList = NULL;
  APP_SEL_CELL** ppLast = &pList;
  U32 Num = 0;
  int Result = 0;
  for (const TiXmlElement* pSym = pParent ? pParent->FirstChildElement("Symbol") : NULL; pSym;
       pSym = pSym->NextSiblingElement("Symbol")) {
    SYMBOL_NODE* n = APP_NewNode();
    APP_SEL_CELL* pCell = (APP_SEL_CELL*)SYS_MEM_AllocEx(sizeof(APP_SEL_CELL), "Selection cell");
    if (n == NULL || pCell == NULL) {
      APP_FreeNode(n);
      SYS_MEM_Free(pCell);
      Result = -1;
      break;
    }
    pCell->pNode = n;
    pCell->pNext = NULL;
    *ppLast = pCell;
    ppLast = &pCell->pNext;
    Num++;
    if (_LoadSymbol(pSym->FirstChildElement("Options"), n) != 0) {
      Result = -1;
      break;
    }
  }
  if (Result != 0 || _acError[0]) {
    APP_FreeSelectionList(pList);
    return -1;
  }
  *ppList = pList;
  *pNum = Num;
  return 0;
}

int PRJFILE_Load(const char* sPath) {
  TiXmlDocument Doc;
  _acError[0] = 0;
  if (sPath == NULL || _ReadDocument(sPath, &Doc) != 0) {
    return -1;
  }
  const TiXmlElement* pRoot = Doc.FirstChildElement("OndaraProject");
  const TiXmlElement* pVer = pRoot ? pRoot->FirstChildElement("FileVersion") : NULL;
  const TiXmlElement* pPrj = pRoot ? pRoot->FirstChildElement("Project") : NULL;
  if (pVer == NULL || pPrj == NULL) {
    _APP_Format(_acError, sizeof(_acError), "The file is not an Ondara project.");
    return -1;
  }
  int Major = 0, Minor = 0;
  _GetInt(pVer, "major", &Major);
  _GetInt(pVer, "minor", &Minor);
  if (Major > 1 || (Major == 1 && Minor > 1)) {
    APP_ShowWarning("The project has a newer file version and might not be compatible with this "
                    "version of Ondara.");
  }
  PROJECT_SETTINGS S;
  memset(&S, 0, sizeof(S));
  const TiXmlElement* pCfg = pPrj->FirstChildElement("Configuration");
  if (pCfg == NULL) {
    return _LacksElement("Configuration", NULL);
  }
  const TiXmlElement* pTrovik = pCfg->FirstChildElement("Trovik");
  if (pTrovik == NULL) {
    return _LacksElement("Trovik", NULL);
  }
  if (_LoadConnection(pTrovik->FirstChildElement("Options"), &S.Core) != 0) {
    return -1;
  }
  if (_LoadFileName(pCfg, "ScriptFile", S.Core.acScriptFile) ||
      _LoadFileName(pCfg, "ElfFile", S.Core.acELFFile) ||
      _LoadFileName(pCfg, "DataFile", S.Core.acDataFile) ||
      _LoadFileName(pCfg, "RawFile", S.Core.acRawFile)) {
    return -1;
  }
  const TiXmlElement* pScope = pCfg->FirstChildElement("Scope");
  int v;
  if (pScope == NULL) {
    return _LacksElement("Scope", NULL);
  }
  const TiXmlElement* pScopeOpt = pScope->FirstChildElement("Options");
  if (_GetU32(pScopeOpt, "TimeResolutionUs", &S.View.TimeResolutionUs)) {
    return _Required(pScopeOpt, "TimeResolutionUs", NULL);
  }
  TRIGGER_NAMES TrigNames;
  if (_LoadTrigger(pCfg, &S.Trigger, &TrigNames) != 0) {
    return -1;
  }
  const TiXmlElement* pWin = pPrj->FirstChildElement("Windows");
  if (pWin == NULL) {
    return _LacksElement("Windows", NULL);
  }
  const TiXmlElement* pG = pWin->FirstChildElement("Graph");
  const TiXmlElement* pW = pWin->FirstChildElement("Watch");
  S.View.ShowGraph = pG && _GetInt(pG, "Show", &v) == 0 && v == 1;
  S.View.ShowWatch = pW && _GetInt(pW, "Show", &v) == 0 && v == 1;
  APP_SEL_CELL* pList = NULL;
  U32 Num = 0;
  if (_LoadSymbols(pPrj->FirstChildElement("SelectedSymbols"), &pList, &Num) != 0) {
    return -1;
  }
  _NameTrigger(&S.Trigger, &TrigNames, pList);
  // An HXT session's project keeps the VSR selection it was switched from;
  // it is read as strictly as the selection.
  const TiXmlElement* pKept = S.Core.IsHXTSession ? pPrj->FirstChildElement("VSRSelection") : NULL;
  if (pKept) {
    PRJ_TRIGGER KeptTrigger;
    APP_SEL_CELL* pKeptList = NULL;
    U32 NumKept = 0;
    TRIGGER_NAMES KeptNames;
    if (_LoadTrigger(pKept, &KeptTrigger, &KeptNames) != 0 ||
        _LoadSymbols(pKept, &pKeptList, &NumKept) != 0) {
      APP_FreeSelectionList(pList);
      return -1;
    }
    APP_FreeSelectionList(pKeptList);
  }
  GUI_Lock();
  APP_ClearVariables();
  APP_SetLooseSelection(pList, Num);
  delete _pKeptVSR;
  _pKeptVSR = pKept ? pKept->Clone()->ToElement() : NULL;
  GUI_Unlock();
  PRJ_LoadSettings(&S);
  GUI_UpdateGUI();
  return 0;
}

int PRJFILE_RestoreVSRSelection(PRJ_TRIGGER* pTrigger) {
  memset(pTrigger, 0, sizeof(*pTrigger));
  GUI_Lock();
  TiXmlElement* pKept = _pKeptVSR;
  _pKeptVSR = NULL;
  GUI_Unlock();
  if (pKept == NULL) {
    return 0;
  }
  APP_SEL_CELL* pList = NULL;
  U32 Num = 0;
  TRIGGER_NAMES TrigNames;
  _acError[0] = 0;
  // Written by this program, or read as strictly as the selection.
  int r = _LoadTrigger(pKept, pTrigger, &TrigNames) == 0 && _LoadSymbols(pKept, &pList, &Num) == 0;
  delete pKept;
  if (!r) {
    memset(pTrigger, 0, sizeof(*pTrigger));
    return 0;
  }
  _NameTrigger(pTrigger, &TrigNames, pList);
  GUI_Lock();
  APP_SetLooseSelection(pList, Num);
  GUI_Unlock();
  return (int)Num;
}
