/*
 * Nodes of the variable tree found by their full names, and the walk over
 * the tree in its order that reaches the nodes not made yet as well.
 */
#include "tree_private.h"

#include <stdlib.h>
#include <string.h>

/*********************************************************************
 * Full names
 */
/* Where a full name asks for an element past its array's end. */
typedef struct {
  const SYMBOL_NODE* pArray;
  U64 Index;
  U64 NumElems;
} _PAST_END;

/* The node of a full name below a variable, made along the way when it is
 * not yet; NULL when the variable has none of that name (*pPast, when
 * given, says so when the name's index lies past an array's end). */
static SYMBOL_NODE* _APP_Resolve(_MAKE* m, SYMBOL_NODE* p, const char* sFullName,
                                 _PAST_END* pPast = NULL) {
  for (int Depth = 0; p && Depth <= _MAX_DEPTH + 1; Depth++) {
    if (p->sFullName == NULL) {
      return NULL;
    }
    size_t n = strlen(p->sFullName);
    if (UTIL_CompareStringNoCaseN(p->sFullName, sFullName, (unsigned)n) != 0) {
      return NULL;
    }
    char c = sFullName[n];
    if (c == 0) {
      return p;
    }
    if (c != '.' && c != '[') {
      return NULL;
    }
    U32 Dim = 0;
    const _TYPE_DESC* t = _APP_DescOf(p, &Dim);
    if (t && t->Tag == _TAG_ARRAY && c == '[' && Depth <= _MAX_DEPTH) {
      char* pEnd = NULL;
      const char* s = sFullName + n + 1;
      unsigned long long Index = (*s >= '0' && *s <= '9') ? strtoull(s, &pEnd, 10) : ~0ull;
      if (pEnd == NULL || *pEnd != ']') {
        return NULL;
      }
      U64 NumElems = _APP_NumChildren(t, Dim);
      if (Index >= NumElems) {
        if (pPast) {
          *pPast = {p, Index, NumElems};
        }
        return NULL;
      }
      int IsNew;
      p = _APP_GetElement(m, p, (U32)Index, &IsNew);
      if (p && IsNew) {
        _APP_FillChildren(m, p, Depth + 1);
      }
      continue;
    }
    if (APP_HasChildrenDue(p)) {
      _APP_MakeDueChildren(m, p, Depth, 0);
    }
    SYMBOL_NODE* pNext = NULL;
    for (SYMBOL_NODE* k = p->pFirstChild; k && pNext == NULL; k = k->pNextSibling) {
      size_t kn = k->sFullName ? strlen(k->sFullName) : 0;
      if (kn && UTIL_CompareStringNoCaseN(k->sFullName, sFullName, (unsigned)kn) == 0 &&
          (sFullName[kn] == 0 || sFullName[kn] == '.' || sFullName[kn] == '[')) {
        pNext = k;
      }
    }
    p = pNext;
  }
  return NULL;
}

SYMBOL_NODE* _APP_FindNode(_MAKE* m, SYMBOL_NODE* pRoot, const char* sFile, const char* sFullName,
                           const char* sFunction) {
  if (sFullName == NULL || sFullName[0] == 0) {
    return NULL;
  }
  // The variable's own file first: a static variable's name may be taken
  // in another file too.
  for (int Pass = sFile ? 0 : 1; Pass < 2; Pass++) {
    for (SYMBOL_NODE* f = pRoot; f; f = f->pNextSibling) {
      if (Pass == 0 && UTIL_CompareStringNoCase(f->acFile, sFile) != 0) {
        continue;
      }
      for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling) {
        if (sFunction && strcmp(APP_GetFunction(v), sFunction) != 0) {
          continue;
        }
        SYMBOL_NODE* p = _APP_Resolve(m, v, sFullName);
        if (p) {
          return p;
        }
      }
    }
  }
  return NULL;
}

SYMBOL_NODE* APP_FindNode(const char* sFile, const char* sFullName) {
  if (_APP_GetTreePool() == NULL) {
    return NULL;
  }
  _MAKE m = {_APP_GetTreePool(), _EXPAND_BUDGET, 0, 0, 0};
  return _APP_FindNode(&m, APP_GetTreeRoot(), sFile, sFullName);
}

SYMBOL_NODE* APP_MakeNodeBelow(SYMBOL_NODE* pAbove, const char* sFullName) {
  if (_APP_GetTreePool() == NULL || pAbove == NULL || sFullName == NULL) {
    return NULL;
  }
  SYMBOL_NODE* pVar = pAbove;
  while (pVar->pParent) {
    pVar = pVar->pParent;
  }
  _MAKE m = {_APP_GetTreePool(), 0, 0, 0, 0};
  return _APP_Resolve(&m, pVar, sFullName);
}

int APP_FindPastEnd(const char* sFullName, char* sArray, unsigned Size, U64* pIndex,
                    U64* pNumElems) {
  if (_APP_GetTreePool() == NULL || sFullName == NULL || strchr(sFullName, '[') == NULL) {
    return 0;
  }
  _MAKE m = {_APP_GetTreePool(), 0, 0, 0, 0};
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
    for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling) {
      _PAST_END Past = {NULL, 0, 0};
      if (_APP_Resolve(&m, v, sFullName, &Past) == NULL && Past.pArray) {
        UTIL_CopyString(sArray, APP_GetFullName(Past.pArray), Size);
        *pIndex = Past.Index;
        *pNumElems = Past.NumElems;
        return 1;
      }
    }
  }
  return 0;
}

/*********************************************************************
 * Walking the tree in its order
 */
enum { _MAY_UNKNOWN, _MAY_BUSY, _MAY_YES, _MAY_NO };

/* What the walk keeps besides its frames: the pool it makes nodes aside
 * in, and what it found of each type. */
typedef struct {
  APP_TREE_POOL* pScratch;
  std::unordered_map<const _TYPE_DESC*, U8> Known; /* _MAY_* of a type */
} _ASIDE;

static int _APP_MayMatchText(APP_TREE_WALK* w, const char* s) {
  return s && s[0] && w->pfMayMatch(w->pContext, s);
}

static int _APP_MayMatchSize(APP_TREE_WALK* w, U64 Size) {
  char ac[16];
  UTIL_snprintf(ac, sizeof(ac), "%i", (int)Size);
  return w->pfMayMatch(w->pContext, ac);
}

/* 1 when a node below one of that type may match on what the type gives
 * every instance alike: names, type names, files and sizes. */
static int _APP_MayMatchBelow(APP_TREE_WALK* w, _ASIDE* a, const _TYPE_DESC* t) {
  if (t == NULL) {
    return 0;
  }
  U8& State = a->Known[t];
  if (State == _MAY_YES || State == _MAY_BUSY) {
    return 1;
  }
  if (State == _MAY_NO) {
    return 0;
  }
  State = _MAY_BUSY;
  int May = 0;
  if (t->Tag == _TAG_ARRAY) {
    for (U32 d = 1; d < t->NumDims && !May; d++) {
      May = _APP_MayMatchSize(w, _APP_ArrayStride(t, d - 1)) ||
            _APP_MayMatchText(w, _APP_InnerTypeName(t, d));
    }
    const _TYPE_DESC* e = t->pElem;
    May = May || _APP_MayMatchText(w, t->acTypeName);
    May = May || (e && (_APP_MayMatchText(w, e->acTypeName) || _APP_MayMatchSize(w, e->Size) ||
                        _APP_MayMatchText(w, t->acElemFile) || _APP_MayMatchBelow(w, a, e)));
  } else if (_APP_IsCompound(t->Tag)) {
    for (U32 i = 0; i < t->NumMembers && !May; i++) {
      const _MEMBER_DESC* m = &t->paMember[i];
      if (m->pType == NULL) {
        continue;
      }
      May = _APP_MayMatchText(w, m->acName) || _APP_MayMatchText(w, m->acFile) ||
            _APP_MayMatchText(w, m->pType->acTypeName) ||
            _APP_MayMatchSize(w, m->IsBitField ? m->Size : m->pType->Size) ||
            (m->acName[0] == 0 && _APP_MayMatchText(w, "<Anonymous>")) ||
            (!m->ContainsItself && _APP_MayMatchBelow(w, a, m->pType));
    }
  }
  // The reference may have moved while the table grew.
  a->Known[t] = May ? _MAY_YES : _MAY_NO;
  return May;
}

/* A node on the walk's way down, and where it is among its children. */
typedef struct {
  SYMBOL_NODE* p;
  int IsMade;           /* the tree's own; else made aside */
  int Depth;            /* below its variable; -1 for a source file */
  U32 Index;            /* among its parent's children */
  U64 Next;             /* the next child by index */
  U64 NumChildren;      /* by its type; 0: the made list alone is followed */
  U64 Stride;           /* of an array's elements */
  int IsElems;          /* its children are an array's elements */
  int HasMark;          /* made aside: Mark is where its memory begins */
  U64 MadePos;          /* index of *ppMade among a structure's members */
  SYMBOL_NODE** ppMade; /* made: the next child the tree has */
  int OnlyMade;         /* nothing below it not made yet may match */
  APP_POOL_MARK Mark;   /* aside: the scratch pool before it was made */
} _FRAME;

static void _APP_OpenFrame(APP_TREE_WALK* w, _ASIDE* a, _FRAME* f, SYMBOL_NODE* p, int IsMade,
                           int Depth, U32 Index, APP_POOL_MARK Mark) {
  memset(f, 0, sizeof(*f));
  f->p = p;
  f->IsMade = IsMade;
  f->Depth = Depth;
  f->Index = Index;
  f->Mark = Mark;
  f->HasMark = !IsMade;
  f->ppMade = IsMade ? &p->pFirstChild : NULL;
  U32 Dim = 0;
  const _TYPE_DESC* t = _APP_DescOf(p, &Dim);
  if (t && Depth >= 0 && Depth <= _MAX_DEPTH) {
    f->NumChildren = _APP_NumChildren(t, Dim);
    f->IsElems = t->Tag == _TAG_ARRAY;
    f->Stride = f->IsElems ? _APP_ArrayStride(t, Dim) : 0;
  }
  f->OnlyMade = f->NumChildren && w->pfMayMatch && !_APP_MayMatchText(w, p->acFile) &&
                !_APP_MayMatchBelow(w, a, t);
}

/* Makes the node of a frame made aside, and the frames above it made
 * aside, the tree's own; the frame above the first is the tree's. */
static int _APP_MakeFramesReal(_FRAME* af, int Top, int* pFailed) {
  int r = Top;
  while (r > 0 && !af[r].IsMade) {
    r--;
  }
  _MAKE m = {_APP_GetTreePool(), 0, 0, 0, 0};
  for (int k = r + 1; k <= Top; k++) {
    _FRAME* Parent = &af[k - 1];
    SYMBOL_NODE* c;
    if (Parent->IsElems) {
      // Elements keep the order of their indexes: the frame's place in
      // the parent's list is where this one goes.
      c = _APP_MakeChild(&m, Parent->p, af[k].Index);
      if (c == NULL) {
        break;
      }
      c->pNextSibling = *Parent->ppMade;
      *Parent->ppMade = c;
      _APP_FillChildren(&m, c, af[k].Depth);
    } else {
      // A structure's members are made all at once.
      _APP_MakeDueChildren(&m, Parent->p, Parent->Depth, 0);
      c = Parent->p->pFirstChild;
      for (U32 i = 0; c && i < af[k].Index; i++) {
        c = c->pNextSibling;
      }
      if (c == NULL) {
        m.Failed = 1;
        break;
      }
    }
    Parent->ppMade = &c->pNextSibling;
    Parent->MadePos = (U64)af[k].Index + 1;
    af[k].p = c;
    af[k].IsMade = 1;
    af[k].ppMade = &c->pFirstChild;
    af[k].MadePos = 0;
  }
  *pFailed = m.Failed;
  return !m.Failed;
}

int APP_WalkTree(SYMBOL_NODE* pFirst, APP_TREE_WALK* w) {
  if (pFirst == NULL) {
    return 1;
  }
  if (_APP_GetTreePool() == NULL) {
    w->Failed = 1;
    return 0;
  }
  _ASIDE Aside;
  Aside.pScratch = APP_POOL_CreateScratch();
  if (Aside.pScratch == NULL) {
    w->Failed = 1;
    return 0;
  }
  _MAKE mAside = {Aside.pScratch, 0, 0, 0, 0};
  // One frame per level: the tree is never built deeper than _MAX_DEPTH
  // below a variable, and made-aside nodes follow the same rule.
  _FRAME aFrame[_MAX_DEPTH + 4];
  int Top = -1;
  int Whole = 1;
  APP_POOL_MARK NoMark = {NULL, 0};
  SYMBOL_NODE* pNextTop = pFirst;
  for (;;) {
    SYMBOL_NODE* c = NULL;
    int IsMade = 1;
    U32 Index = 0;
    int Depth = 0;
    APP_POOL_MARK Mark = NoMark;
    if (Top < 0) {
      c = pNextTop;
      if (c == NULL) {
        break;
      }
      pNextTop = c->pNextSibling;
      U32 Dim = 0;
      Depth = _APP_DescOf(c, &Dim) ? _APP_Depth(c) : -1;
    } else {
      _FRAME* f = &aFrame[Top];
      SYMBOL_NODE* pMade = f->ppMade ? *f->ppMade : NULL;
      if (f->NumChildren == 0 || (f->OnlyMade && f->IsMade)) {
        // The made list alone.
        if (pMade) {
          f->ppMade = &pMade->pNextSibling;
          c = pMade;
          Index = f->IsElems ? _APP_IndexOf(f->p, pMade, f->Stride) : (U32)f->MadePos;
          f->MadePos++;
        }
      } else if (f->Next < f->NumChildren && !(f->OnlyMade && !f->IsMade)) {
        // Every child its type gives counts, made or not: where the walk
        // stops is the same whatever was made before.
        if (w->Budget == 0) {
          Whole = 0;
          break;
        }
        w->Budget--;
        U64 i = f->Next++;
        U64 MadeIndex =
            pMade ? (f->IsElems ? _APP_IndexOf(f->p, pMade, f->Stride) : f->MadePos) : ~0ull;
        Index = (U32)i;
        if (MadeIndex == i) {
          f->ppMade = &pMade->pNextSibling;
          f->MadePos++;
          c = pMade;
        } else {
          Mark = APP_POOL_GetMark(Aside.pScratch);
          c = _APP_MakeChild(&mAside, f->p, Index);
          if (c == NULL || mAside.Failed) {
            w->Failed = 1;
            Whole = 0;
            break;
          }
          IsMade = 0;
        }
      }
      if (c == NULL) {
        if (f->HasMark) {
          APP_POOL_Release(Aside.pScratch, f->Mark);
        }
        Top--;
        continue;
      }
      Depth = c->pParent ? f->Depth + 1 : 0;
    }
    int Look = w->pfLook(w->pContext, c);
    if (Look == APP_WALK_TAKE) {
      int Failed = 0;
      if (!IsMade) {
        // The frame the node would have, made the tree's own with those above it.
        _APP_OpenFrame(w, &Aside, &aFrame[Top + 1], c, 0, Depth, Index, Mark);
        if (!_APP_MakeFramesReal(aFrame, Top + 1, &Failed)) {
          w->Failed = 1;
          Whole = 0;
          break;
        }
        c = aFrame[Top + 1].p;
        APP_POOL_Release(Aside.pScratch, Mark);
      }
      if (!w->pfTake(w->pContext, c)) {
        Whole = 0;
        break;
      }
      continue;
    }
    if (Look == APP_WALK_DOWN && Top + 1 < (int)(sizeof(aFrame) / sizeof(aFrame[0]))) {
      Top++;
      _APP_OpenFrame(w, &Aside, &aFrame[Top], c, IsMade, Depth, Index, Mark);
      continue;
    }
    if (!IsMade) {
      APP_POOL_Release(Aside.pScratch, Mark);
    }
  }
  APP_POOL_Free(Aside.pScratch);
  return Whole;
}
