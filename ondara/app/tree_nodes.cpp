/*
 * The variable tree's nodes made from the descriptions of their types: at
 * the parse as many as a budget allows, the rest when they are asked for.
 */
#include "tree_private.h"

#include <stdlib.h>
#include <string.h>

/*********************************************************************
 * Making nodes from the descriptions
 */
/* A node of a tree, freed with the tree's pool. */
SYMBOL_NODE* _APP_NewTreeNode(_MAKE* m, const _TYPE_DESC* t, U32 Dim) {
  int WithDesc = _APP_NumChildren(t, Dim) != 0;
  SYMBOL_NODE* p = (SYMBOL_NODE*)APP_POOL_AllocRecord(m->pPool, WithDesc ? sizeof(_DESC_NODE)
                                                                         : sizeof(SYMBOL_NODE));
  if (p == NULL) {
    m->Failed = 1;
    return NULL;
  }
  _APP_InitNode(p);
  p->Storage = _IN_POOL;
  p->IsMadeLater = !m->IsParse;
  if (WithDesc) {
    _DESC_NODE* d = (_DESC_NODE*)p;
    d->pType = t;
    d->Dim = Dim;
    p->Storage |= _HAS_DESC;
  }
  return p;
}

/* The full name from the one the node's nearest ancestor without the array
 * flag has (none for a variable): that name, a '.', the node's name. */
static void _APP_BuildFullName(_MAKE* m, SYMBOL_NODE* p) {
  const SYMBOL_NODE* q = p->pParent;
  while (q && q->IsArray) {
    q = q->pParent;
  }
  const char* sPrefix = q && q->sFullName ? q->sFullName : "";
  size_t PrefixLen = strlen(sPrefix);
  size_t n = strlen(p->acName);
  char* s = APP_POOL_Alloc(m->pPool, PrefixLen + (PrefixLen ? 1 : 0) + n + 1);
  if (s == NULL) {
    m->Failed = 1;
    return;
  }
  char* d = s;
  if (PrefixLen) {
    memcpy(d, sPrefix, PrefixLen);
    d += PrefixLen;
    *d++ = '.';
  }
  memcpy(d, p->acName, n + 1);
  p->sFullName = s;
}

/* Fills a node of a type: a variable, a member or an element. */
void _APP_FillTyped(_MAKE* m, SYMBOL_NODE* p, const _TYPE_DESC* t, int Stopped,
                    const _MEMBER_DESC* pMember) {
  p->acTypeName = t->acTypeName;
  p->Size = pMember && pMember->IsBitField ? pMember->Size : t->Size;
  p->Tag = t->Tag;
  p->IsSigned = t->IsSigned;
  if ((t->Tag == _TAG_STRUCT || t->Tag == _TAG_UNION) && p->acName[0] == 0) {
    p->acName = "<Anonymous>";
  }
  if (t->Tag == _TAG_ARRAY) {
    p->IsArray = 1;
    p->NumDims = t->NumDims;
    if (t->pDims) {
      p->pDims = t->pDims;
      p->Storage |= _DIMS_IN_POOL;
    }
  }
  // A type that contains itself is stopped there: a node of neither
  // children nor a value.
  if (!Stopped && !t->ContainsItself) {
    _APP_SetTypeFields(p, _APP_NumChildren(t, 0) != 0);
  }
  _APP_BuildFullName(m, p);
}

static const char* _APP_ElementName(_MAKE* m, const char* sArray, U32 Index) {
  char acName[APP_NAME_SIZE + 16];
  size_t n = strlen(sArray);
  memcpy(acName, sArray, n);
  char acDigits[12];
  int k = 0;
  do {
    acDigits[k++] = (char)('0' + Index % 10);
    Index /= 10;
  } while (Index);
  acName[n++] = '[';
  while (k) {
    acName[n++] = acDigits[--k];
  }
  acName[n++] = ']';
  acName[n] = 0;
  return _APP_TreeText(m->pPool, acName, APP_NAME_SIZE, &m->Failed);
}

/* A large array (in a hand-made file: 17 GB) puts elements past 4 GB, whose
 * 32-bit address would wrap onto another variable: they are marked, and
 * all below them, so that none is sampled there. */
void _APP_MarkPast4GB(SYMBOL_NODE* p, const SYMBOL_NODE* pParent, U64 Addr) {
  U64 Size = p->Size ? p->Size : 1;
  if ((pParent && pParent->IsPast4GB) || Addr + Size > 0x100000000ull) {
    p->IsPast4GB = 1;
  }
}

/* A child of a node that has a description: a member, or an element. */
SYMBOL_NODE* _APP_MakeChild(_MAKE* m, SYMBOL_NODE* pParent, U32 Index) {
  U32 Dim = 0;
  const _TYPE_DESC* t = _APP_DescOf(pParent, &Dim);
  SYMBOL_NODE* p;
  U64 Addr;
  if (t->Tag == _TAG_ARRAY) {
    int IsInner = Dim + 1 < t->NumDims;
    p = IsInner ? _APP_NewTreeNode(m, t, Dim + 1) : _APP_NewTreeNode(m, t->pElem, 0);
    if (p == NULL) {
      return NULL;
    }
    p->pParent = pParent;
    p->acName = _APP_ElementName(m, pParent->acName, Index);
    Addr = (U64)pParent->Addr + Index * _APP_ArrayStride(t, Dim);
    p->Addr = (U32)Addr;
    if (IsInner) {
      p->IsArray = 1;
      p->Size = (U32)_APP_ArrayStride(t, Dim);
      p->acTypeName = _APP_InnerTypeName(t, Dim + 1);
      p->acFile = pParent->acFile;
      _APP_BuildFullName(m, p);
    } else {
      p->acFile = t->acElemFile;
      _APP_FillTyped(m, p, t->pElem, 0, NULL);
    }
    _APP_MarkPast4GB(p, pParent, Addr);
    return p;
  }
  const _MEMBER_DESC* d = &t->paMember[Index];
  const _TYPE_DESC* pType = d->ContainsItself ? NULL : d->pType;
  p = _APP_NewTreeNode(m, pType, 0);
  if (p == NULL || d->pType == NULL) {
    if (p) {
      p->pParent = pParent; // a member the database never reached (too deep)
    }
    return p;
  }
  p->pParent = pParent;
  p->acName = d->acName;
  p->acFile = d->acFile;
  Addr = (U64)pParent->Addr + d->Offset;
  p->Addr = (U32)Addr;
  if (d->IsBitField) {
    p->TypeId = d->TypeId;
    p->BitSize = (U8)(d->BitSize > 255 ? 255 : d->BitSize);
    p->BitOffset = d->BitOffset;
  }
  _APP_FillTyped(m, p, d->pType, d->ContainsItself, d);
  _APP_MarkPast4GB(p, pParent, Addr);
  return p;
}

/* Appends a child behind *ppLast (the parent's last child so far, NULL for
 * none), so making a node of many children stays linear. */
void _APP_AddChild(SYMBOL_NODE* pParent, SYMBOL_NODE* pChild, SYMBOL_NODE** ppLast) {
  if (*ppLast) {
    (*ppLast)->pNextSibling = pChild;
  } else {
    pParent->pFirstChild = pChild;
  }
  *ppLast = pChild;
}

int _APP_Depth(const SYMBOL_NODE* p) {
  int n = 0;
  for (; p->pParent; p = p->pParent) {
    n++;
  }
  return n;
}

/* The index of an element node among its array's elements. */
U32 _APP_IndexOf(const SYMBOL_NODE* pArray, const SYMBOL_NODE* c, U64 Stride) {
  if (Stride && Stride <= 0xFFFFFFFFu) {
    return (U32)((U32)(c->Addr - pArray->Addr) / (U32)Stride);
  }
  const char* s = strrchr(c->acName, '[');
  return s ? (U32)strtoul(s + 1, NULL, 10) : 0;
}

/* The element of that index, made (*pIsNew = 1) when it is not yet. */
SYMBOL_NODE* _APP_GetElement(_MAKE* m, SYMBOL_NODE* p, U32 Index, int* pIsNew) {
  *pIsNew = 0;
  U32 Dim = 0;
  const _TYPE_DESC* t = _APP_DescOf(p, &Dim);
  U64 Stride = _APP_ArrayStride(t, Dim);
  SYMBOL_NODE** pp = &p->pFirstChild;
  for (; *pp; pp = &(*pp)->pNextSibling) {
    U32 i = _APP_IndexOf(p, *pp, Stride);
    if (i == Index) {
      return *pp;
    }
    if (i > Index) {
      break;
    }
  }
  SYMBOL_NODE* c = _APP_MakeChild(m, p, Index);
  if (c) {
    c->pNextSibling = *pp;
    *pp = c;
    *pIsNew = 1;
  }
  return c;
}

/* Makes the children of a node that are still to be made, at most Max
 * elements of an array from its first, with whatever lies below them as the
 * budget allows. */
void _APP_MakeDueChildren(_MAKE* m, SYMBOL_NODE* p, int Depth, U64 Max) {
  U32 Dim = 0;
  const _TYPE_DESC* t = _APP_DescOf(p, &Dim);
  U64 n = _APP_NumChildren(t, Dim);
  p->Storage &= (U8)~_CHILDREN_DUE;
  if (t->Tag == _TAG_ARRAY && n > Max) {
    p->Storage |= _CHILDREN_DUE;
    n = Max;
  }
  if (p->pFirstChild == NULL) {
    SYMBOL_NODE* pLast = NULL;
    for (U64 i = 0; i < n; i++) {
      SYMBOL_NODE* c = _APP_MakeChild(m, p, (U32)i);
      if (c == NULL) {
        break;
      }
      _APP_AddChild(p, c, &pLast);
    }
    for (SYMBOL_NODE* c = p->pFirstChild; c; c = c->pNextSibling) {
      _APP_FillChildren(m, c, Depth + 1);
    }
    return;
  }
  // Elements made one by one before (by their names) keep their places
  // among the new ones.
  U64 Stride = _APP_ArrayStride(t, Dim);
  SYMBOL_NODE** pp = &p->pFirstChild;
  for (U64 i = 0; i < n; i++) {
    while (*pp && _APP_IndexOf(p, *pp, Stride) < i) {
      pp = &(*pp)->pNextSibling;
    }
    if (*pp && _APP_IndexOf(p, *pp, Stride) == i) {
      pp = &(*pp)->pNextSibling;
      continue;
    }
    SYMBOL_NODE* c = _APP_MakeChild(m, p, (U32)i);
    if (c == NULL) {
      break;
    }
    c->pNextSibling = *pp;
    *pp = c;
    pp = &c->pNextSibling;
    _APP_FillChildren(m, c, Depth + 1);
  }
}

/* Makes a new node's children at once while the budget allows; otherwise
 * they are due, made when asked for. Nesting deeper than the tree is built
 * gets no children. */
void _APP_FillChildren(_MAKE* m, SYMBOL_NODE* p, int Depth) {
  if (m->Collect && p->sFullName) {
    _APP_CollectRematch(p);
  }
  U32 Dim = 0;
  const _TYPE_DESC* t = _APP_DescOf(p, &Dim);
  U64 n = _APP_NumChildren(t, Dim);
  if (n == 0 || Depth > _MAX_DEPTH || p->pFirstChild) {
    return;
  }
  if (n > m->Budget || (t->Tag == _TAG_ARRAY && n > APP_LISTED_ELEMENTS)) {
    p->Storage |= _CHILDREN_DUE;
    return;
  }
  m->Budget -= n;
  _APP_MakeDueChildren(m, p, Depth, n);
}

int APP_HasChildrenDue(const SYMBOL_NODE* p) {
  return (p->Storage & _CHILDREN_DUE) != 0;
}

U64 APP_GetNumChildren(const SYMBOL_NODE* p) {
  U32 Dim = 0;
  return _APP_NumChildren(_APP_DescOf(p, &Dim), Dim);
}

int APP_IsCutByDepth(const SYMBOL_NODE* p) {
  U32 Dim = 0;
  const _TYPE_DESC* t = _APP_DescOf(p, &Dim);
  return t && p->pFirstChild == NULL && !APP_HasChildrenDue(p) && _APP_NumChildren(t, Dim) != 0 &&
         _APP_Depth(p) > _MAX_DEPTH;
}

void APP_MakeChildren(SYMBOL_NODE* p) {
  APP_MakeChildrenWithin(p, _EXPAND_BUDGET);
}

void APP_MakeChildrenWithin(SYMBOL_NODE* p, U64 MaxBelow) {
  if (!APP_HasChildrenDue(p) || _APP_GetTreePool() == NULL) {
    return;
  }
  _MAKE m = {_APP_GetTreePool(), MaxBelow, 0, 0, 0};
  _APP_MakeDueChildren(&m, p, _APP_Depth(p), APP_LISTED_ELEMENTS);
}
