// Symbol database: type and variable queries on a DIE handle (names, types,
// printable type names, source files, sizes, signedness, bit fields, members,
// base classes, arrays), resting on a few relations between DIEs.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "symdb/elf_private.h"

// Limits of the relation walks: damaged input can make any of them loop.
#define ELF_INHERIT_DEPTH 5
#define ELF_NAME_LINKS 4
#define ELF_MEMBER_LEVELS 20
#define ELF_TYPE_NAME_DIES 25
#define ELF_ENCLOSING_STEPS 1000
// DWARF codes the reader's table does not name.
enum {
  _DW_TAG_generic_subrange = 0x45,
  _DW_ATE_signed = 0x05,
  _DW_ATE_signed_char = 0x06,
  _DW_ATE_signed_fixed = 0x0D,
};
// Printable type names are built in buffers of this size.
#define ELF_TYPE_NAME_SIZE 512
// Parameter type names one printable name is built from at the most: a
// parameter whose type is its own function type nests until the level limit,
// and each level multiplies the work by the number of parameters.
#define ELF_TYPE_NAME_PARAMS 1024
// Counts the parameter names built for one printable type name; ELF_SYM_GetTypeName resets it
// before each build.
static int _ParamNames;

// Names and paths are returned in these shared buffers, so each result stays valid only until the
// next call of a query that fills the same buffer.
static char _acName[ELF_NAME_BUF_SIZE];
static char _acFile[ELF_NAME_BUF_SIZE];
static char _acPath[ELF_NAME_BUF_SIZE];
// Type-size recursion (array sizes need their element type's size).
static int _SizeDepth;
// Levels entered within the outermost size computation. Damaged references
// can lead an array's element type back to the array, and each level sizes
// its element type more than once: the depth limit alone would still let the
// work grow exponentially with it.
#define ELF_SIZE_LEVELS 1024
// Reset by _SizeEnter whenever the outermost size computation begins.
static int _SizeLevels;

// ---- Attributes ----

static bool _Has(DWARF_DIE* pDie, uint32_t Attr) {
  // A null DIE has no attribute, so callers may pass a failed read straight in.
  int32_t Has = 0;
  DWARF_ERROR Err;
  return pDie != NULL && dwarf_hasattr(pDie, Attr, &Has, &Err) == DW_DLV_OK && Has;
}

// Reads numeric forms first; a flag form gives 0 or 1.
bool _ELF_AttrU64(DWARF_DIE* pDie, uint32_t Attr, uint64_t* pValue) {
  if (!_Has(pDie, Attr)) {
    return false;
  }
  DWARF_ERROR Err;
  if (dwarf_attrval_number(pDie, Attr, pValue, &Err) == DW_DLV_OK) {
    return true;
  }
  int32_t Flag = 0;
  if (dwarf_attrval_flag(pDie, Attr, &Flag, &Err) == DW_DLV_OK) {
    *pValue = (uint64_t)Flag;
    return true;
  }
  return false;
}

// The name already held in the record comes first; only when it is absent is DW_AT_name read as a
// string.
static const char* _DieName(DWARF_DIE* pDie) {
  if (pDie == NULL) {
    return NULL;
  }
  if (pDie->sName != NULL) {
    return pDie->sName;
  }
  const char* s = NULL;
  DWARF_ERROR Err;
  if (_Has(pDie, DW_AT_name) && dwarf_attrval_string(pDie, DW_AT_name, &s, &Err) == DW_DLV_OK) {
    return s;
  }
  return NULL;
}

// The DIE that a type-unit signature names: the type DIE of the type unit
// whose signature it is (type units of ".debug_types" and DWARF 5 ones in
// ".debug_info").
static uint64_t _SignatureTarget(ELF_HANDLE hFile, const uint8_t* pSig) {
  // First pass searches the units of TuUnits; the second pass searches CuUnits, and there only
  // type units. The first unit whose 8-byte signature matches decides.
  for (int s = 0; s < 2; s++) {
    const ELF_CARRAY* pUnits = s ? &hFile->CuUnits : &hFile->TuUnits;
    uint64_t n = ELF_CARRAY_Count(pUnits);
    for (uint64_t i = 0; i < n; i++) {
      DWARF_CU* pCU = (DWARF_CU*)(uintptr_t)ELF_CARRAY_GetU64(pUnits, i);
      if (pCU == NULL || (s && pCU->UnitType != DW_UT_type) || memcmp(pCU->abTypeSig, pSig, 8)) {
        continue;
      }
      // The type DIE lies TypeOffset bytes into its unit. An offset of 0, or one outside the
      // unit's DIEs, skips that unit.
      uint64_t Off = pCU->Offset + pCU->TypeOffset;
      if (pCU->TypeOffset == 0 || Off < pCU->FirstDieOffset || Off >= pCU->NextOffset) {
        continue;
      }
      return _ELF_Ref(Off, pCU->IsInfo);
    }
  }
  return 0;
}

// Reference attribute of one DIE (no inheritance); 0 when none.
static uint64_t _OwnRef(ELF_HANDLE hFile, DWARF_DIE* pDie, uint32_t Attr) {
  DWARF_ATTRIBUTE A;
  DWARF_ERROR Err;
  if (pDie == NULL || dwarf_attr_read(pDie, Attr, &A, &Err) != DW_DLV_OK) {
    return 0;
  }
  uint64_t Ref = 0;
  // Signature references go through the type-unit search; every other form goes through
  // _ELF_SectionRef, which gives 0 for forms that do not reference a DIE.
  if (A.Form == DW_FORM_ref_sig8) {
    uint8_t abSig[8];
    if (dwarf_formsig8(&A, &abSig, &Err) == DW_DLV_OK) {
      Ref = _SignatureTarget(hFile, abSig);
    }
  } else {
    Ref = _ELF_SectionRef(pDie, &A, &Err);
  }
  // A DIE that names itself yields 0, so walks over this relation cannot stop on the same DIE.
  return Ref == _ELF_DieRef(pDie) ? 0 : Ref;
}

// ---- Relations ----

// Names are not unique: members, parameters and enumerators of the same name
// abound in unrelated types, so for them only the recorded relations count,
// never a same-named DIE found through the name hash.
static bool _NameRelated(ELF_HANDLE hFile, uint64_t Ref) {
  switch (_ELF_GetTag(hFile, Ref)) {
  case DW_TAG_member:
  case DW_TAG_formal_parameter:
  case DW_TAG_enumerator:
  case DW_TAG_inheritance:
    return false;
  default:
    return true;
  }
}

// The relations of a DIE whose node is at hand.
static uint64_t _DeclarationAt(ELF_HANDLE hFile, uint64_t Ref, ELF_DIE_NODE* pNode, bool Named) {
  // The recorded declaration comes first; a name-hash search for a declaration is made only when
  // Named is set.
  uint32_t Decl = _ELF_NodeDecl(hFile, pNode);
  if (Decl != 0) {
    return _ELF_Ref(Decl, _ELF_RefIsInfo(Ref));
  }
  return Named ? _ELF_LookupName(hFile, Ref, 1) : 0;
}

static uint64_t _DefinitionAt(ELF_HANDLE hFile, uint64_t Ref, ELF_DIE_NODE* pNode, bool Named,
                              DWARF_DIE* pDie) {
  // Without a recorded definition, only a DIE flagged DW_AT_declaration is looked up by name.
  uint32_t Def = _ELF_NodeDef(hFile, pNode);
  if (Def != 0) {
    return _ELF_Ref(Def, _ELF_RefIsInfo(Ref));
  }
  if (!Named || !_Has(pDie, DW_AT_declaration)) {
    return 0;
  }
  return _ELF_LookupName(hFile, Ref, 0);
}

// Same as _DeclarationAt, but fetches the node and tag itself.
static uint64_t _Declaration(ELF_HANDLE hFile, uint64_t Ref) {
  ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, false);
  uint32_t Decl = _ELF_NodeDecl(hFile, pNode);
  if (Decl != 0) {
    return _ELF_Ref(Decl, _ELF_RefIsInfo(Ref));
  }
  return _NameRelated(hFile, Ref) ? _ELF_LookupName(hFile, Ref, 1) : 0;
}

// Only a declaration has a definition; a complete DIE is its own.
uint64_t _ELF_Definition(ELF_HANDLE hFile, uint64_t Ref) {
  // The recorded definition comes first; then only a declaration with a name that may be searched
  // is looked up.
  ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, false);
  uint32_t Def = _ELF_NodeDef(hFile, pNode);
  if (Def != 0) {
    return _ELF_Ref(Def, _ELF_RefIsInfo(Ref));
  }
  DWARF_DIE Die;
  if (!_Has(_ELF_GetDie(hFile, Ref, &Die), DW_AT_declaration) || !_NameRelated(hFile, Ref)) {
    return 0;
  }
  return _ELF_LookupName(hFile, Ref, 0);
}

// A DIE counts as a declaration when it is flagged as one or a definition has been recorded for
// it.
bool _ELF_IsDeclaration(ELF_HANDLE hFile, uint64_t Ref) {
  DWARF_DIE Die;
  DWARF_DIE* pDie = _ELF_GetDie(hFile, Ref, &Die);
  if (pDie == NULL) {
    return false;
  }
  ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, false);
  return _Has(pDie, DW_AT_declaration) || _ELF_NodeDef(hFile, pNode) != 0;
}

// The owner is read into *pOut.
static DWARF_DIE* _Inherit(ELF_HANDLE hFile, uint64_t Ref, uint32_t Attr, int Depth,
                           DWARF_DIE* pOut) {
  // Order: the DIE itself, then (for namespaces) an extension, the declaration, the abstract
  // origin (recursively) and the definition. The first DIE found holding Attr wins.
  DWARF_DIE* pDie = _ELF_GetDie(hFile, Ref, pOut);
  if (pDie == NULL) {
    return NULL;
  }
  if (_Has(pDie, Attr)) {
    return pDie;
  }
  // *pOut is overwritten by the reads below, so the DIE is copied for the origin and definition
  // steps that still need it.
  DWARF_DIE Self = *pDie;
  pDie = &Self;
  // The relation attributes themselves are never inherited, so a relation is not answered by
  // another DIE's relation. The depth limit cuts chains that loop.
  if (Attr == DW_AT_abstract_origin || Attr == DW_AT_declaration || Attr == DW_AT_specification ||
      Attr == DW_AT_extension || Depth >= ELF_INHERIT_DEPTH) {
    return NULL;
  }
  // For a namespace, the first listed DIE whose DW_AT_extension names it decides alone: it answers
  // when it holds Attr, else nothing does.
  if (_ELF_GetTag(hFile, Ref) == DW_TAG_namespace) {
    uint64_t n = _ELF_ListCount(hFile, 0x1E);
    for (uint64_t i = 0; i < n; i++) {
      uint64_t Ext = _ELF_ListAt(hFile, 0x1E, i);
      DWARF_DIE* pExt = _ELF_GetDie(hFile, Ext, pOut);
      if (pExt != NULL && _OwnRef(hFile, pExt, DW_AT_extension) == Ref) {
        return _Has(pExt, Attr) ? pExt : NULL;
      }
    }
    return NULL;
  }
  // Most DIEs asked here (members, parameters) have none of the relations,
  // so their node and tag are looked up once for all three.
  ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, false);
  bool Named = _NameRelated(hFile, Ref);
  uint64_t Decl = _DeclarationAt(hFile, Ref, pNode, Named);
  // A declaration or definition that resolves to the DIE itself is skipped.
  if (Decl != 0 && Decl != Ref) {
    DWARF_DIE* p = _ELF_GetDie(hFile, Decl, pOut);
    if (_Has(p, Attr)) {
      return p;
    }
  }
  uint64_t Origin = _OwnRef(hFile, pDie, DW_AT_abstract_origin);
  if (Origin != 0) {
    DWARF_DIE* p = _Inherit(hFile, Origin, Attr, Depth + 1, pOut);
    if (p != NULL) {
      return p;
    }
  }
  // The node, not a copy of its relations: the recursion may have recorded one.
  uint64_t Def = _DefinitionAt(hFile, Ref, pNode, Named, pDie);
  if (Def != 0 && Def != Ref) {
    DWARF_DIE* p = _ELF_GetDie(hFile, Def, pOut);
    if (_Has(p, Attr)) {
      return p;
    }
  }
  return NULL;
}

// Memoised by (Ref, Attr); a stored 0 means no owner. A hit still reads the owner DIE again into
// *pOut.
DWARF_DIE* _ELF_InheritedDie(ELF_HANDLE hFile, uint64_t Ref, uint32_t Attr, DWARF_DIE* pOut) {
  uint64_t OwnerRef = 0;
  if (_ELF_MemoGet(hFile, Ref, Attr, &OwnerRef)) {
    return OwnerRef != 0 ? _ELF_GetDie(hFile, OwnerRef, pOut) : NULL;
  }
  // The generation is taken before the walk, so an answer is not kept when a relation recorded
  // during the walk started a newer generation.
  uint32_t Gen = _ELF_MemoGen(hFile);
  DWARF_DIE* pOwner = _Inherit(hFile, Ref, Attr, 0, pOut);
  _ELF_MemoPut(hFile, Ref, Attr, Gen, pOwner != NULL ? _ELF_DieRef(pOwner) : 0);
  return pOwner;
}

// Reads Attr as a number from whichever DIE _ELF_InheritedDie finds for it.
static bool _AttrInh(ELF_HANDLE hFile, uint64_t Ref, uint32_t Attr, uint64_t* pValue) {
  DWARF_DIE Owner;
  return _ELF_AttrU64(_ELF_InheritedDie(hFile, Ref, Attr, &Owner), Attr, pValue);
}

// Type chains are followed from every use of a type, so the target is kept
// as well as the owner: a hit then reads no DIE at all.
uint64_t _ELF_RefAttr(ELF_HANDLE hFile, uint64_t Ref, uint32_t Attr) {
  // The key adds ELF_MEMO_REF to the attribute code, so this entry stays apart from the owner
  // entry kept under the plain code.
  uint32_t What = ELF_MEMO_REF + Attr;
  uint64_t Target = 0;
  if (_ELF_MemoGet(hFile, Ref, What, &Target)) {
    return Target;
  }
  uint32_t Gen = _ELF_MemoGen(hFile);
  DWARF_DIE Owner;
  DWARF_DIE* pOwner = _ELF_InheritedDie(hFile, Ref, Attr, &Owner);
  Target = pOwner != NULL ? _OwnRef(hFile, pOwner, Attr) : 0;
  // A target that is the DIE itself counts as none, which stops type walks from looping on it.
  if (Target == Ref) {
    Target = 0;
  }
  _ELF_MemoPut(hFile, Ref, What, Gen, Target);
  return Target;
}

// Parent offsets lie in the same section as Ref, so they take Ref's section bit.
static uint64_t _Parent(ELF_HANDLE hFile, uint64_t Ref) {
  ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, false);
  return pNode != NULL && pNode->Parent != 0 ? _ELF_Ref(pNode->Parent, _ELF_RefIsInfo(Ref)) : 0;
}

// Depth-first: the DIE itself, then its parent chain, then its declaration, then its abstract
// origin. Each branch is tried only when the one before found nothing. The step count is shared by
// all branches.
static uint64_t _EnclosingStep(ELF_HANDLE hFile, uint64_t Ref, const uint32_t* paTags, int NumTags,
                               int* pSteps) {
  if (Ref == 0) {
    return 0;
  }
  // Past the limit every step gives 0; the error is reported only at the first step over it.
  if (++*pSteps > ELF_ENCLOSING_STEPS) {
    if (*pSteps == ELF_ENCLOSING_STEPS + 1) {
      _ELF_ReportError(ELF_ERR_RECURSION);
    }
    return 0;
  }
  uint32_t Tag = _ELF_GetTag(hFile, Ref);
  for (int i = 0; i < NumTags; i++) {
    if (Tag == paTags[i]) {
      return Ref;
    }
  }
  uint64_t r = _EnclosingStep(hFile, _Parent(hFile, Ref), paTags, NumTags, pSteps);
  if (r == 0) {
    uint64_t Decl = _Declaration(hFile, Ref);
    // A declaration equal to Ref is not followed again; a Decl of 0 ends at the check at the top.
    if (Decl != Ref) {
      r = _EnclosingStep(hFile, Decl, paTags, NumTags, pSteps);
    }
  }
  if (r == 0) {
    DWARF_DIE Die;
    DWARF_DIE* pDie = _ELF_GetDie(hFile, Ref, &Die);
    uint64_t Origin = pDie != NULL ? _OwnRef(hFile, pDie, DW_AT_abstract_origin) : 0;
    r = _EnclosingStep(hFile, Origin, paTags, NumTags, pSteps);
  }
  return r;
}

uint64_t _ELF_Enclosing(ELF_HANDLE hFile, uint64_t Ref, const uint32_t* paTags, int NumTags) {
  int Steps = 0;
  return _EnclosingStep(hFile, Ref, paTags, NumTags, &Steps);
}

bool _ELF_InsideFunction(ELF_HANDLE hFile, uint64_t Ref) {
  static const uint32_t aTags[] = {DW_TAG_subprogram, DW_TAG_inlined_subroutine};
  return _ELF_Enclosing(hFile, Ref, aTags, 2) != 0;
}

// Sizes above ELF_MAX_SANE_SIZE are logged with their address and treated as 0.
uint64_t _ELF_SizeCheck(uint64_t Size, uint64_t Addr) {
  if (Size > ELF_MAX_SANE_SIZE) {
    _ELF_LogSize(Addr);
    return 0;
  }
  return Size;
}

// ---- Handle resolution for the queries ----

typedef struct {
  ELF_HANDLE hFile;
  uint64_t Ref; // DIE reference, or symbol index
  int IsSym;
} ELF_TARGET;

// Fills t with the handle's file, DIE reference or symbol index, and which of the two it is.
static bool _Target(ELF_SYM_HANDLE hSym, ELF_TARGET* t) {
  return _ELF_Resolve(hSym, &t->hFile, &t->Ref, &t->IsSym);
}

// Valid only when t->IsSym is set: Ref is then an index into paSym.
static const ELF_SYMBOL_REC* _Sym(const ELF_TARGET* t) {
  return &t->hFile->paSym[t->Ref];
}

// ---- Types ----

static ELF_ARRAY_INFO _ArrayInfo(ELF_HANDLE hFile, uint64_t Ref);

// Enters one level of a size computation; false when its depth or the work of
// the outermost one is used up.
static bool _SizeEnter() {
  // Each successful entry raises _SizeDepth, which the caller must lower again. Depth is capped at
  // ELF_TYPE_NAME_DIES and the levels of one outermost computation at ELF_SIZE_LEVELS.
  if (_SizeDepth == 0) {
    _SizeLevels = 0;
  }
  if (_SizeDepth > ELF_TYPE_NAME_DIES || ++_SizeLevels > ELF_SIZE_LEVELS) {
    return false;
  }
  _SizeDepth++;
  return true;
}

// The size of one DIE without following its type.
static uint64_t _ByteSize(ELF_HANDLE hFile, uint64_t Ref) {
  DWARF_DIE Die;
  DWARF_DIE* pDie = _ELF_GetDie(hFile, Ref, &Die);
  if (pDie == NULL) {
    return 0;
  }
  uint32_t Tag = _ELF_GetTag(hFile, Ref);
  // Pointers and references take the unit's address size, or 4 when the unit gives none.
  if (Tag == DW_TAG_pointer_type || Tag == DW_TAG_reference_type) {
    uint8_t Size = pDie->pCU != NULL ? pDie->pCU->AddrSize : 0;
    return Size != 0 ? Size : 4;
  }
  // Array sizes come from their dimensions times the element size, inside the recursion guard.
  if (Tag == DW_TAG_array_type) {
    if (!_SizeEnter()) {
      return 0;
    }
    uint64_t Size = _ArrayInfo(hFile, Ref).TotalSize;
    _SizeDepth--;
    return Size;
  }
  return _ELF_DieByteSize(pDie);
}

// With AcceptSelf a type DIE answers for itself. Otherwise DW_AT_type is followed until a type tag
// appears, for at most DWARF_MAX_TYPE_CHAIN hops.
static uint64_t _TypeOfWalk(ELF_HANDLE hFile, uint64_t Ref, int AcceptSelf) {
  uint64_t Cur = Ref;
  bool Found = AcceptSelf && _ELF_IsTypeTag(_ELF_GetTag(hFile, Ref));
  for (int Hops = 0; !Found && Hops < DWARF_MAX_TYPE_CHAIN; Hops++) {
    Cur = _ELF_RefAttr(hFile, Cur, DW_AT_type);
    if (Cur == 0) {
      return 0;
    }
    Found = _ELF_IsTypeTag(_ELF_GetTag(hFile, Cur));
  }
  if (!Found) {
    return 0;
  }
  // A declaration is replaced by its definition when that exists.
  if (_ELF_IsDeclaration(hFile, Cur)) {
    uint64_t Def = _ELF_Definition(hFile, Cur);
    if (Def != 0 && _ELF_HasDie(hFile, Def)) {
      Cur = Def;
    }
  }
  // A type still without a size is replaced by any definition the name hash finds for it.
  if (_ByteSize(hFile, Cur) == 0) {
    uint64_t Def = _ELF_LookupName(hFile, Cur, 0);
    if (Def != 0 && _ELF_HasDie(hFile, Def)) {
      Cur = Def;
    }
  }
  return Cur;
}

// Answers found deep inside a size computation may be cut short by its
// depth limit, so only those asked from outside one are memoised.
static uint64_t _TypeOf(ELF_HANDLE hFile, uint64_t Ref, int AcceptSelf) {
  // The memo key adds the AcceptSelf flag, so both questions are kept apart.
  uint32_t What = ELF_MEMO_TYPE + (AcceptSelf ? 1 : 0);
  uint64_t Type = 0;
  if (_SizeDepth == 0 && _ELF_MemoGet(hFile, Ref, What, &Type)) {
    return Type;
  }
  // Generation 0 inside a size computation keeps the answer from being stored.
  uint32_t Gen = _SizeDepth == 0 ? _ELF_MemoGen(hFile) : 0;
  Type = _TypeOfWalk(hFile, Ref, AcceptSelf);
  _ELF_MemoPut(hFile, Ref, What, Gen, Type);
  return Type;
}

static uint64_t _DieSizeWalk(ELF_HANDLE hFile, uint64_t Ref);

// Memoised the same way as _TypeOf, only outside size computations.
static uint64_t _DieSize(ELF_HANDLE hFile, uint64_t Ref) {
  uint64_t Size = 0;
  if (_SizeDepth == 0 && _ELF_MemoGet(hFile, Ref, ELF_MEMO_SIZE_OF, &Size)) {
    return Size;
  }
  uint32_t Gen = _SizeDepth == 0 ? _ELF_MemoGen(hFile) : 0;
  Size = _DieSizeWalk(hFile, Ref);
  _ELF_MemoPut(hFile, Ref, ELF_MEMO_SIZE_OF, Gen, Size);
  return Size;
}

// Walks DW_AT_type until a DIE reports a size. Failing that, uses the length of the DIE's first
// address range: a function at 0x1000..0x1040 gives 64.
static uint64_t _DieSizeWalk(ELF_HANDLE hFile, uint64_t Ref) {
  if (!_SizeEnter()) {
    return 0;
  }
  uint64_t Size = 0;
  uint64_t Cur = Ref;
  for (int Hops = 0; Cur != 0 && Hops < DWARF_MAX_TYPE_CHAIN; Hops++) {
    Size = _ByteSize(hFile, Cur);
    if (Size == 0) {
      // A declared aggregate takes its definition's size.
      uint32_t Tag = _ELF_GetTag(hFile, Cur);
      if ((Tag == DW_TAG_structure_type || Tag == DW_TAG_class_type || Tag == DW_TAG_union_type ||
           Tag == DW_TAG_enumeration_type) &&
          _ELF_IsDeclaration(hFile, Cur)) {
        uint64_t Def = _ELF_Definition(hFile, Cur);
        if (Def != 0 && Def != Cur) {
          Size = _ByteSize(hFile, Def);
        }
      }
    }
    if (Size != 0) {
      break;
    }
    Cur = _ELF_RefAttr(hFile, Cur, DW_AT_type);
  }
  if (Size == 0) {
    ELF_ADDR_RANGE r;
    if (_ELF_DieAddrRanges(hFile, Ref, 1, &r) > 0 && r.End > r.Start) {
      Size = r.End - r.Start;
      // Compile units are exempt from the size limit, since a whole unit's code may well exceed
      // it.
      if (_ELF_GetTag(hFile, Ref) != DW_TAG_compile_unit) {
        Size = _ELF_SizeCheck(Size, r.Start);
      }
    }
  }
  // Balances the _SizeEnter at the top on every path past it.
  _SizeDepth--;
  return Size;
}

// DW_AT_count wins. Otherwise upper minus lower bound plus one, with missing bounds read as 0:
// bounds 0..9 give 10. The result is cut to 32 bits.
static uint64_t _Dimension(ELF_HANDLE hFile, DWARF_DIE* pSub) {
  (void)hFile;
  uint64_t Count = 0;
  if (_ELF_AttrU64(pSub, DW_AT_count, &Count)) {
    return (uint32_t)Count;
  }
  uint64_t Upper = 0, Lower = 0;
  (void)_ELF_AttrU64(pSub, DW_AT_upper_bound, &Upper);
  (void)_ELF_AttrU64(pSub, DW_AT_lower_bound, &Lower);
  return (uint32_t)(Upper - Lower + 1);
}

// Calls pfEach for each child DIE of Ref until it returns false. The children
// are read into a record on the stack; only a child with children of its own
// needs the reader's sibling search to find the next one.
template <typename F> static void _EachChild(ELF_HANDLE hFile, uint64_t Ref, F pfEach) {
  // The first child starts where the parent's own bytes end.
  DWARF_DIE Die;
  DWARF_DIE* pDie = _ELF_GetDie(hFile, Ref, &Die);
  if (pDie == NULL || pDie->pCU == NULL || pDie->pAbbrev == NULL || !pDie->pAbbrev->HasChildren) {
    return;
  }
  DWARF_DEBUG* pDebug = hFile->pDebug;
  DWARF_ERROR Err;
  DWARF_DIE Child;
  if (dwarf_die_at(pDie->pCU, pDie->EndOffset, &Child, &Err) != DW_DLV_OK) {
    return;
  }
  // Bounded: siblings only move forward, and a unit holds finitely many.
  while (pfEach(&Child)) {
    DWARF_DIE Next;
    int Ret;
    // A child without children of its own is followed directly by its sibling, so no sibling
    // search is needed.
    if (!Child.pAbbrev->HasChildren) {
      Ret = dwarf_die_at(Child.pCU, Child.EndOffset, &Next, &Err);
    } else {
      DWARF_DIE* pNext = NULL;
      Ret = dwarf_siblingof_b(pDebug, &Child, &pNext, Child.pCU->IsInfo, &Err);
      if (Ret == DW_DLV_OK) {
        Next = *pNext;
        Next.pFirstAttr = Next.pLastAttr = NULL; // the list goes with the reader's block
        Next.pBuf1 = Next.pBuf2 = NULL;
        dwarf_release(pDebug, pNext, DW_DLA_DIE, NULL);
      }
    }
    // Stops on a failed read or an offset that does not advance, which also ends the list at its
    // terminating entry.
    if (Ret != DW_DLV_OK || Next.Offset <= Child.Offset) {
      break;
    }
    Child = Next;
  }
}

// Dimensions come from subrange children in order. A generic subrange with a rank sets NumDims to
// that rank, with every dimension equal.
static ELF_ARRAY_INFO _ArrayInfo(ELF_HANDLE hFile, uint64_t Ref) {
  ELF_ARRAY_INFO Info;
  memset(&Info, 0, sizeof(Info));
  if (_ELF_GetTag(hFile, Ref) != DW_TAG_array_type) {
    return Info;
  }
  _EachChild(hFile, Ref, [&](DWARF_DIE* pChild) {
    // Dimensions beyond ELF_MAX_DIMS are not read.
    if (Info.NumDims >= ELF_MAX_DIMS) {
      return false;
    }
    uint32_t Tag = pChild->pAbbrev != NULL ? (uint32_t)pChild->pAbbrev->Tag : 0;
    if (Tag == DW_TAG_subrange_type) {
      Info.aDim[Info.NumDims++] = _Dimension(hFile, pChild);
    } else if (Tag == _DW_TAG_generic_subrange) {
      uint64_t Rank = 0;
      if (_ELF_AttrU64(pChild, DW_AT_rank, &Rank) && Rank < ELF_MAX_DIMS) {
        uint64_t Dim = _Dimension(hFile, pChild);
        Info.NumDims = Rank;
        for (uint64_t i = 0; i < Rank; i++) {
          Info.aDim[i] = Dim;
        }
      }
    }
    return true;
  });
  uint64_t Count = 0;
  for (uint64_t i = 0; i < Info.NumDims; i++) {
    // Dimensions 3 and 4 give 12 elements; with 4-byte elements TotalSize is then 48.
    Count = Count == 0 ? Info.aDim[i] : Count * Info.aDim[i];
  }
  Info.NumElems = Count;
  uint64_t Elem = _TypeOf(hFile, Ref, 0);
  Info.ElemSize = Elem != 0 ? _DieSize(hFile, Elem) : 0;
  Info.TotalSize = Info.ElemSize * Info.NumElems;
  return Info;
}

// ---- Type names ----

static void _Prepend(char* acT, const char* sX) {
  // Keeps the text under ELF_TYPE_NAME_SIZE bytes, with the terminator: the existing text loses
  // its tail first.
  size_t LenX = strlen(sX), LenT = strlen(acT);
  if (LenX >= ELF_TYPE_NAME_SIZE) {
    LenX = ELF_TYPE_NAME_SIZE - 1;
  }
  if (LenX + LenT >= ELF_TYPE_NAME_SIZE) {
    LenT = ELF_TYPE_NAME_SIZE - 1 - LenX;
  }
  // memmove because the old text moves within the same buffer.
  memmove(acT + LenX, acT, LenT);
  memcpy(acT, sX, LenX);
  acT[LenX + LenT] = 0;
}

// Copies sText into a buffer of Size bytes, cut to fit (as "%s" would be).
static void _CopyText(char* acDest, size_t Size, const char* sText) {
  // Size must be at least 1, since one byte is kept for the terminator.
  size_t Len = strlen(sText);
  if (Len >= Size) {
    Len = Size - 1;
  }
  memcpy(acDest, sText, Len);
  acDest[Len] = 0;
}

// Appends within the room left in an ELF_TYPE_NAME_SIZE buffer.
static void _Append(char* acT, const char* sX) {
  size_t Len = strlen(acT);
  _CopyText(acT + Len, ELF_TYPE_NAME_SIZE - Len, sX);
}

// Inside a function this is a fixed-address location. Elsewhere it is a member or enumerator with
// a nonzero DW_AT_external, which may come from a related DIE.
static bool _IsStatic(ELF_HANDLE hFile, uint64_t Ref) {
  if (_ELF_InsideFunction(hFile, Ref)) {
    return _ELF_IsStaticLocation(hFile, Ref);
  }
  uint32_t Tag = _ELF_GetTag(hFile, Ref);
  uint64_t Ext = 0;
  return (Tag == DW_TAG_member || Tag == DW_TAG_enumerator) &&
         _AttrInh(hFile, Ref, DW_AT_external, &Ext) && Ext != 0;
}

static void _BuildTypeName(ELF_HANDLE hFile, uint64_t Ref, char* acT, int Level);

// Lists the non-artificial formal parameters as "(int, char)", each type name built one level
// deeper.
static void _Params(ELF_HANDLE hFile, uint64_t Ref, char* acOut, int Level) {
  acOut[0] = 0;
  _Append(acOut, "(");
  bool First = true;
  _EachChild(hFile, Ref, [&](DWARF_DIE* pChild) {
    if (pChild->pAbbrev == NULL || pChild->pAbbrev->Tag != DW_TAG_formal_parameter) {
      return true;
    }
    uint64_t Art = 0;
    if (_ELF_AttrU64(pChild, DW_AT_artificial, &Art) && Art != 0) {
      return true;
    }
    // Stops the list once the whole name has used up its budget of parameter names.
    if (++_ParamNames > ELF_TYPE_NAME_PARAMS) {
      return false;
    }
    char acParam[ELF_TYPE_NAME_SIZE];
    _BuildTypeName(hFile, _ELF_DieRef(pChild), acParam, Level + 1);
    if (!First) {
      _Append(acOut, ", ");
    }
    _Append(acOut, acParam);
    First = false;
    return true;
  });
  _Append(acOut, ")");
}

// Walks the type chain from Ref over at most ELF_TYPE_NAME_DIES DIEs, prepending each part. For
// const int* p: the pointer gives "*", the const sets the qualifier and int makes "int*", and the
// qualifier is added at the end: "const int*".
static void _BuildTypeName(ELF_HANDLE hFile, uint64_t Ref, char* acT, int Level) {
  char acQ[ELF_TYPE_NAME_SIZE] = "", acR[ELF_TYPE_NAME_SIZE] = "", acN[ELF_TYPE_NAME_SIZE] = "";
  acT[0] = 0;
  if (Level > 4) {
    return; // parameter lists of parameter lists: enough
  }
  uint64_t D = Ref;
  for (int i = 0; i < ELF_TYPE_NAME_DIES && D != 0; i++) {
    DWARF_DIE Die;
    DWARF_DIE* pDie = _ELF_GetDie(hFile, D, &Die);
    if (pDie == NULL) {
      break;
    }
    const char* sName = _DieName(pDie);
    uint32_t Tag = _ELF_GetTag(hFile, D);
    bool Stop = false;
    switch (Tag) {
    case DW_TAG_array_type: {
      char acDims[ELF_TYPE_NAME_SIZE] = "[";
      bool First = true;
      _EachChild(hFile, D, [&](DWARF_DIE* pChild) {
        uint32_t t = pChild->pAbbrev != NULL ? (uint32_t)pChild->pAbbrev->Tag : 0;
        uint64_t Rank = 1;
        if (t == _DW_TAG_generic_subrange) {
          if (!_ELF_AttrU64(pChild, DW_AT_rank, &Rank)) {
            return true;
          }
        } else if (t != DW_TAG_subrange_type) {
          return true;
        }
        char acNum[24];
        snprintf(acNum, sizeof(acNum), "%u", (unsigned)_Dimension(hFile, pChild));
        // A generic subrange with rank 3 and dimension 2 adds "2][2][2" to the list.
        for (uint64_t r = 0; r < Rank && r < ELF_MAX_DIMS; r++) {
          if (!First) {
            _Append(acDims, "][");
          }
          _Append(acDims, acNum);
          First = false;
        }
        return true;
      });
      _Append(acDims, "]");
      _Prepend(acT, acDims);
      break;
    }
    case DW_TAG_class_type:
    case DW_TAG_enumeration_type:
    case DW_TAG_structure_type:
    case DW_TAG_union_type: {
      // An unnamed aggregate takes the last typedef name met, so typedef struct {...} S prints as
      // "struct S".
      const char* sShown = sName != NULL ? sName : (acN[0] ? acN : NULL);
      if (sShown != NULL) {
        _Prepend(acT, sShown);
      }
      const char* sKey = Tag == DW_TAG_class_type         ? "class"
                         : Tag == DW_TAG_enumeration_type ? "enum"
                         : Tag == DW_TAG_structure_type   ? "struct"
                                                          : "union";
      if (acT[0] != 0) {
        _Prepend(acT, " ");
      }
      _Prepend(acT, sKey);
      // Enumerations end the walk; other aggregates go on along DW_AT_type.
      Stop = Tag == DW_TAG_enumeration_type;
      break;
    }
    case DW_TAG_pointer_type:
      _Prepend(acT, "*");
      break;
    case DW_TAG_reference_type:
      _Prepend(acT, "&");
      break;
    case DW_TAG_subroutine_type:
    case DW_TAG_inlined_subroutine:
    case DW_TAG_subprogram: {
      char acParams[ELF_TYPE_NAME_SIZE];
      _Params(hFile, D, acParams, Level);
      _Prepend(acT, acParams);
      // A function without DW_AT_type gets "void" in front of its parameter list, e.g.
      // "void(int)". Otherwise the walk goes on and prepends the return type.
      if (!_Has(pDie, DW_AT_type)) {
        _Prepend(acT, "void");
      }
      break;
    }
    // Typedef names are kept only for an unnamed aggregate further down the chain.
    case DW_TAG_typedef:
      _CopyText(acN, sizeof(acN), sName != NULL ? sName : "");
      break;
    case DW_TAG_base_type:
    case DW_TAG_unspecified_type:
      if (sName != NULL) {
        _Prepend(acT, sName);
      }
      break;
    case DW_TAG_const_type:
      // Only the last qualifier met is kept, as each copy replaces the one before.
      _CopyText(acQ, sizeof(acQ), "const ");
      break;
    case DW_TAG_volatile_type:
      _CopyText(acQ, sizeof(acQ), "volatile ");
      break;
    case DW_TAG_restrict_type:
      _CopyText(acR, sizeof(acR), "restrict");
      break;
    default:
      break;
    }
    if (Stop) {
      break;
    }
    D = _ELF_RefAttr(hFile, D, DW_AT_type);
  }
  // A name still starting with "*" met no type under the pointer, so it becomes "void*", or "const
  // void*" with a qualifier.
  if (acT[0] == '*') {
    _Append(acQ, "void");
  }
  if (acQ[0] != 0) {
    _Prepend(acT, acQ);
  }
  if (_IsStatic(hFile, Ref)) {
    _Prepend(acT, "static ");
  }
  uint64_t Virt = 0;
  DWARF_DIE Die;
  // Virtuality values 1 and 2 both print as "virtual ".
  if (_ELF_AttrU64(_ELF_GetDie(hFile, Ref, &Die), DW_AT_virtuality, &Virt) &&
      (Virt == 1 || Virt == 2)) {
    _Prepend(acT, "virtual ");
  }
  if (acR[0] != 0) {
    _Append(acT, " ");
    _Append(acT, acR);
  }
}

// ---- Members ----

// The DIE whose member vector answers for Ref: its own, else its
// definition's (following definitions), else the one its DW_AT_specification names. Both
// member queries use it, so the count and the entries agree.
static ELF_VEC* _Members(ELF_HANDLE hFile, uint64_t Ref) {
  // Follows definitions for at most ELF_MEMBER_LEVELS + 1 DIEs, stopping on one that is its own
  // definition. Only a non-empty member vector answers.
  uint64_t Cur = Ref;
  for (int Level = 0; Cur != 0 && Level <= ELF_MEMBER_LEVELS; Level++) {
    ELF_DIE_EXTRA* pX = _ELF_Extra(hFile, _ELF_Node(hFile, Cur, false), false);
    if (pX != NULL && pX->pMembers != NULL && pX->pMembers->NumElems != 0) {
      return pX->pMembers;
    }
    uint64_t Def = _ELF_Definition(hFile, Cur);
    Cur = Def != Cur ? Def : 0;
  }
  uint64_t Spec = _ELF_RefAttr(hFile, Ref, DW_AT_specification);
  ELF_DIE_NODE* pNode =
      Spec != 0 && _ELF_HasDie(hFile, Spec) ? _ELF_Node(hFile, Spec, false) : NULL;
  ELF_DIE_EXTRA* pX = _ELF_Extra(hFile, pNode, false);
  if (pX != NULL && pX->pMembers != NULL && pX->pMembers->NumElems != 0) {
    return pX->pMembers;
  }
  return NULL;
}

// ---- Public queries ----

const char* ELF_SYM_GetName(ELF_SYM_HANDLE hSym) {
  // Symbols use the symbol table name. DIEs follow abstract origin, then specification, then
  // definition, for at most ELF_NAME_LINKS links, until one has a name.
  ELF_TARGET t;
  if (!_Target(hSym, &t)) {
    return NULL;
  }
  const char* sName = NULL;
  if (t.IsSym) {
    sName = _ELF_SymbolName(t.hFile, _Sym(&t));
  } else {
    uint64_t Cur = t.Ref;
    for (int Links = 0; Cur != 0; Links++) {
      DWARF_DIE Die;
      DWARF_DIE* pDie = _ELF_GetDie(t.hFile, Cur, &Die);
      sName = _DieName(pDie);
      if (sName != NULL || pDie == NULL || Links >= ELF_NAME_LINKS) {
        break;
      }
      uint64_t Next = _OwnRef(t.hFile, pDie, DW_AT_abstract_origin);
      if (Next == 0) {
        Next = _OwnRef(t.hFile, pDie, DW_AT_specification);
      }
      if (Next == 0) {
        Next = _ELF_Definition(t.hFile, Cur);
      }
      Cur = Next != Cur ? Next : 0;
    }
  }
  if (sName == NULL) {
    return NULL;
  }
  _CopyText(_acName, sizeof(_acName), sName);
  return _acName;
}

// Unresolved handles give 0xFFFF; symbols give their ELF type from the low four bits of Info, and
// DIEs their tag.
uint64_t ELF_SYM_GetTag(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t)) {
    return 0xFFFF;
  }
  if (t.IsSym) {
    return _Sym(&t)->Info & 0xF;
  }
  return _ELF_GetTag(t.hFile, t.Ref);
}

ELF_SYM_HANDLE ELF_SYM_GetFunction(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    return 0;
  }
  static const uint32_t aTags[] = {DW_TAG_subprogram, DW_TAG_inlined_subroutine};
  // The search starts at the parent, so a function's handle yields the function around it, not
  // itself.
  uint64_t Ref = _ELF_Enclosing(t.hFile, _Parent(t.hFile, t.Ref), aTags, 2);
  return Ref != 0 ? _ELF_DieHandle(t.hFile, Ref) : 0;
}

ELF_SYM_HANDLE ELF_SYM_GetType(ELF_SYM_HANDLE hSym, int AcceptSelf) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    return 0;
  }
  return _ELF_DieHandle(t.hFile, _TypeOf(t.hFile, t.Ref, AcceptSelf));
}

// Built once per DIE and kept in its node as a text number. Later calls return the pooled text
// without building it again.
const char* ELF_SYM_GetTypeName(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    return NULL;
  }
  ELF_DIE_NODE* pNode = _ELF_Node(t.hFile, t.Ref, true);
  if (pNode == NULL) {
    return "";
  }
  if (pNode->TypeName == 0) {
    char acT[ELF_TYPE_NAME_SIZE];
    // Resets the parameter budget for this name.
    _ParamNames = 0;
    _BuildTypeName(t.hFile, t.Ref, acT, 0);
    uint32_t Number = _ELF_TextNumber(t.hFile, acT);
    if (Number == 0) {
      return "";
    }
    pNode->TypeName = Number; // nodes never move
  }
  const char* sText = _ELF_TextOfNumber(t.hFile, pNode->TypeName);
  return sText != NULL ? sText : "";
}

// A leading slash or backslash, or a letter or underscore followed by ":" after any leading
// spaces, as in "C:\src". A leading "." is relative.
static bool _IsAbsolute(const char* s) {
  if (s[0] == '/' || s[0] == '\\') {
    return true;
  }
  const char* p = s;
  while (*p == ' ') {
    p++;
  }
  if (*p == '.') {
    return false;
  }
  return ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == '_') && p[1] == ':';
}

// Inlined DIEs name their file by DW_AT_call_file, an index into the unit's source files.
// Otherwise the unit's name is used, prefixed with DW_AT_comp_dir when that directory is absolute.
const char* ELF_SYM_GetFileName(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    return "";
  }
  DWARF_DIE Die, Unit;
  DWARF_DIE* pDie = _ELF_GetDie(t.hFile, t.Ref, &Die);
  if (pDie == NULL || pDie->pCU == NULL) {
    return "";
  }
  DWARF_CU* pCU = pDie->pCU;
  DWARF_DIE* pUnit = _ELF_GetDie(t.hFile, _ELF_Ref(pCU->FirstDieOffset, pCU->IsInfo), &Unit);
  if (pUnit == NULL) {
    return "";
  }
  uint64_t Index = 0;
  if (_ELF_AttrU64(pDie, DW_AT_call_file, &Index)) {
    if (pCU->Version <= 4) {
      Index -= 1; // counted from 1 there; 0 becomes all ones and fails below
    }
    const char** pasFiles = NULL;
    uint64_t Count = 0;
    DWARF_ERROR Err;
    if (dwarf_srcfiles(pUnit, &pasFiles, &Count, &Err) == DW_DLV_OK && Index < Count &&
        pasFiles[Index] != NULL) {
      _CopyText(_acFile, sizeof(_acFile), pasFiles[Index]);
      return _acFile;
    }
  }
  const char* sName = _DieName(pUnit);
  if (sName == NULL) {
    return "";
  }
  if (_IsAbsolute(sName)) {
    return sName;
  }
  const char* sDir = NULL;
  DWARF_ERROR Err;
  if (_Has(pUnit, DW_AT_comp_dir) &&
      dwarf_attrval_string(pUnit, DW_AT_comp_dir, &sDir, &Err) == DW_DLV_OK && sDir != NULL &&
      _IsAbsolute(sDir)) {
    // A joined path longer than the buffer is cut short by snprintf.
    snprintf(_acPath, sizeof(_acPath), "%s/%s", sDir, sName);
    return _acPath;
  }
  return sName;
}

// Symbols take their table size; DIEs take the memoised type-chain size.
uint64_t ELF_SYM_GetSize(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t)) {
    return 0;
  }
  if (t.IsSym) {
    return _ELF_SymbolSize(_Sym(&t));
  }
  return _DieSize(t.hFile, t.Ref);
}

// Pointers are unsigned. The first base type on the chain decides by its encoding: signed, signed
// char or signed fixed. A chain without one gives 0.
static int _SignedWalk(ELF_HANDLE hFile, uint64_t Ref) {
  uint64_t Cur = Ref;
  for (int Hops = 0; Cur != 0 && Hops < DWARF_MAX_TYPE_CHAIN; Hops++) {
    uint32_t Tag = _ELF_GetTag(hFile, Cur);
    if (Tag == DW_TAG_pointer_type) {
      return 0;
    }
    if (Tag == DW_TAG_base_type) {
      uint64_t Enc = 0;
      DWARF_DIE Die;
      if (!_ELF_AttrU64(_ELF_GetDie(hFile, Cur, &Die), DW_AT_encoding, &Enc)) {
        return 0;
      }
      return Enc == _DW_ATE_signed || Enc == _DW_ATE_signed_char || Enc == _DW_ATE_signed_fixed;
    }
    Cur = _ELF_RefAttr(hFile, Cur, DW_AT_type);
  }
  return 0;
}

int ELF_SYM_IsSigned(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    return 0;
  }
  uint64_t Signed = 0;
  // Memoised per DIE under ELF_MEMO_SIGNED.
  if (_ELF_MemoGet(t.hFile, t.Ref, ELF_MEMO_SIGNED, &Signed)) {
    return (int)Signed;
  }
  uint32_t Gen = _ELF_MemoGen(t.hFile);
  Signed = _SignedWalk(t.hFile, t.Ref);
  _ELF_MemoPut(t.hFile, t.Ref, ELF_MEMO_SIGNED, Gen, Signed);
  return (int)Signed;
}

// DW_AT_bit_size from whichever DIE holds it; 0 when none does.
uint64_t ELF_SYM_GetBitSize(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  uint64_t v = 0;
  if (!_Target(hSym, &t) || t.IsSym || !_AttrInh(t.hFile, t.Ref, DW_AT_bit_size, &v)) {
    return 0;
  }
  return v;
}

// DW_AT_data_bit_offset is returned as is on little-endian files. Otherwise the offset is turned
// around within the storage unit: 4 bytes, width 3 and offset 5 give 32 - 3 - 5 = 24.
uint64_t ELF_SYM_GetBitOffset(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    return 0;
  }
  ELF_HANDLE h = t.hFile;
  bool Big = ELF_GetDataEncoding(h) == ELF_ENC_BIG;
  uint64_t O = 0;
  bool HasData = _AttrInh(h, t.Ref, DW_AT_data_bit_offset, &O);
  if (HasData && !Big) {
    return O;
  }
  if (!HasData && !_AttrInh(h, t.Ref, DW_AT_bit_offset, &O)) {
    return 0;
  }
  uint64_t W = 0;
  (void)_AttrInh(h, t.Ref, DW_AT_bit_size, &W);
  DWARF_DIE Die;
  DWARF_DIE* pDie = _ELF_GetDie(h, t.Ref, &Die);
  uint64_t B = 0;
  uint64_t Parent = _Parent(h, t.Ref);
  if (HasData) {
    // DW_AT_data_bit_offset counts from the start of the enclosing structure,
    // which is the storage unit here.
    B = Parent != 0 ? _ByteSize(h, Parent) : 0;
  } else {
    // The storage unit is the member's own byte size, else its bit size / 8, else the size of its
    // parent.
    if (!_ELF_AttrU64(pDie, DW_AT_byte_size, &B)) {
      B = _ELF_AttrU64(pDie, DW_AT_bit_size, &B) ? B / 8 : 0;
    }
    if (B == 0 && Parent != 0) {
      B = _ByteSize(h, Parent);
    }
  }
  // A width of 0 leaves the offset unchanged.
  if (W == 0) {
    return O;
  }
  // Written so that nothing wraps: a field that lies outside its storage unit
  // is refused (0) rather than given a huge position.
  if (O <= ELF_NONE64 - W && B <= ELF_NONE64 / 8 && B * 8 >= O + W) {
    return B * 8 - W - O;
  }
  // When the unit size does not fit the field, a 32-bit unit is assumed: offset 5 and width 3
  // still give 24.
  if (O <= 32 && W <= 32 - O) {
    return 32 - W - O;
  }
  return 0;
}

uint64_t ELF_SYM_GetMemberOffset(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    return 0;
  }
  uint32_t Tag = _ELF_GetTag(t.hFile, t.Ref);
  // Only members, subprograms and enumerators are asked; PC ELF_NONE64 accepts any list entry.
  if (Tag != DW_TAG_member && Tag != DW_TAG_subprogram && Tag != DW_TAG_enumerator) {
    return 0;
  }
  ELF_LOCATION Loc = _ELF_AttrLocation(t.hFile, t.Ref, ELF_NONE64, DW_AT_data_member_location);
  // Offsets of 0 and offsets with the top bit set both give 0.
  if (Loc.NumPieces == 1 && Loc.aPiece[0].Kind == ELF_LOC_MEMBER_OFFSET &&
      Loc.aPiece[0].Offset > 0 && Loc.aPiece[0].Offset < ((uint64_t)1 << 63)) {
    return Loc.aPiece[0].Offset;
  }
  return 0;
}

int ELF_SYM_GetNumMembers(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    return 0;
  }
  ELF_VEC* v = _Members(t.hFile, t.Ref);
  return v != NULL ? (int)v->NumElems : 0;
}

ELF_SYM_HANDLE ELF_SYM_GetMember(ELF_SYM_HANDLE hSym, int Index) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym || Index < 0) {
    return 0;
  }
  ELF_VEC* v = _Members(t.hFile, t.Ref);
  if (v == NULL || (uint64_t)Index >= v->NumElems) {
    return 0;
  }
  return _ELF_DieHandle(t.hFile, ELF_VEC_At(v, (uint64_t)Index));
}

// Base classes are read from this DIE's own record only; definitions are not followed.
int ELF_SYM_GetNumBaseClasses(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    return 0;
  }
  ELF_DIE_EXTRA* pX = _ELF_Extra(t.hFile, _ELF_Node(t.hFile, t.Ref, false), false);
  return pX != NULL && pX->pBases != NULL ? (int)pX->pBases->NumElems : 0;
}

ELF_SYM_HANDLE ELF_SYM_GetBaseClass(ELF_SYM_HANDLE hSym, int Index) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym || Index < 0) {
    return 0;
  }
  ELF_DIE_EXTRA* pX = _ELF_Extra(t.hFile, _ELF_Node(t.hFile, t.Ref, false), false);
  if (pX == NULL || pX->pBases == NULL || (uint64_t)Index >= pX->pBases->NumElems) {
    return 0;
  }
  return _ELF_DieHandle(t.hFile, ELF_VEC_At(pX->pBases, (uint64_t)Index));
}

ELF_ARRAY_INFO ELF_SYM_GetArrayInfo(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || t.IsSym) {
    ELF_ARRAY_INFO Zero;
    memset(&Zero, 0, sizeof(Zero));
    return Zero;
  }
  return _ArrayInfo(t.hFile, t.Ref);
}

// Only symbol handles have a value; DIE and unresolved handles give ELF_NONE64.
uint64_t ELF_SYM_GetValue(ELF_SYM_HANDLE hSym) {
  ELF_TARGET t;
  if (!_Target(hSym, &t) || !t.IsSym) {
    return ELF_NONE64;
  }
  return _Sym(&t)->Value;
}
