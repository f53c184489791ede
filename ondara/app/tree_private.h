/*
 * What the files of the variable tree share: the nodes' own texts, the
 * selection and the parse itself (tree_core.cpp), the descriptions of
 * types that the parse makes while the database is open (tree_types.cpp),
 * the nodes made from them (tree_nodes.cpp), nodes found by their names or
 * by a walk in tree order (tree_find.cpp), and the pool the nodes, texts
 * and descriptions live in (tree_pool.cpp).
 */
#ifndef APP_TREE_PRIVATE_H
#define APP_TREE_PRIVATE_H

#include "app_private.h"

#include "symdb/elf_symdb.h"

#include <unordered_map>

#define _MAX_DEPTH APP_MAX_DEPTH
/* A type is described once and serves every node of it wherever that
 * stands: its description reaches as many levels below it as a node of it
 * may have, wherever it was first met, and grows when a later node of it
 * needs more. A variable's type reaches one level past the deepest nodes
 * (_MAX_DEPTH + 1 below it), so that these still know whether they have
 * members or elements. The depth of nodes is cut when they are made; a
 * description never nests deeper than this on the stack. */
#define _VAR_REACH (_MAX_DEPTH + 2)
#define _REACH_ALL 127 /* described all the way down */
#define _TAG_ARRAY 1
#define _TAG_CLASS 2
#define _TAG_STRUCT 19
#define _TAG_UNION 23
#define _TAG_SUBPROGRAM 46
/* Bits of SYMBOL_NODE.Storage that the tree's files share (tree_core.cpp
 * has those of a node's own texts). */
#define _IN_POOL 16u
#define _DIMS_IN_POOL 32u /* the dimension list lives in the tree's pool */

/*
 * While the database is open the parse describes each type once
 * (_TYPE_DESC), however many variables, members and elements have it: the
 * descriptions grow with what the file holds, not with what its types
 * multiply to. They stay with the tree, whose nodes are made from them: at
 * the parse as many as a budget allows, the rest when they are asked for
 * (a node expanded in the symbol dialog, a name of a saved selection or a
 * typed one). An array of more elements than a list can show is never made
 * whole at once: it gives its first elements when expanded, and any other
 * one by its name.
 */
#define _EXPAND_BUDGET 20000u /* nodes one expansion makes below the children it was for */
#define _HAS_DESC 64u         /* the node is a _DESC_NODE */
#define _CHILDREN_DUE 128u    /* children still to be made */

typedef struct _TYPE_DESC _TYPE_DESC;

typedef struct {
  const char* acName; /* "" with no type: a node of nothing (a function, nested too deep) */
  const char* acFile;
  const _TYPE_DESC* pType;
  U32 Offset; /* bytes from the parent's start (of the unit that holds a bit field) */
  U32 Size;   /* with a bit field */
  U32 BitSize;
  U32 BitOffset;
  U8 TypeId; /* with a bit field */
  U8 IsBitField;
  U8 ContainsItself; /* of the type being described: a member with no members */
} _MEMBER_DESC;

struct _TYPE_DESC {
  const char* acTypeName;
  const char* acElemFile;  /* arrays: the element type's file */
  const _TYPE_DESC* pElem; /* arrays: NULL for none */
  _MEMBER_DESC* paMember;  /* structures, unions and classes: members, then base classes */
  APP_DIM* pDims;
  /* arrays: the type of a node of an inner dimension (from the second),
   * its element type's name and the dimensions from there on */
  const char* apInnerName[ELF_MAX_DIMS];
  U64 NumBelow; /* nodes below one instance, at most _MANY */
  U64 ElemSize;
  U32 aDim[ELF_MAX_DIMS];
  U32 Size;
  U32 NumMembers;
  U16 Tag;
  U8 IsSigned;
  U8 NumDims;
  U8 IsBusy;         /* being described */
  U8 ContainsItself; /* an array whose elements are of the type being described */
  /* Levels of members and elements below it described so far: -1 none,
   * 0 its members (of an array its element) without their types. */
  I8 Reach;
  ELF_SYM_HANDLE hType; /* while the database is open */
};

#define _MANY (1ull << 62)

/* A node that may have children: the type they come from and, for an
 * array, the dimension its children index. */
typedef struct {
  SYMBOL_NODE Node;
  const _TYPE_DESC* pType;
  U32 Dim;
} _DESC_NODE;

typedef struct {
  APP_TREE_POOL* pPool;
  U64 Budget;  /* nodes still to be made at once */
  int Collect; /* a parse: nodes of the selection are collected for the rematch */
  int Failed;  /* out of memory */
  int IsParse; /* the parse itself: else the nodes are made later, when asked for */
} _MAKE;

typedef struct {
  APP_TREE_POOL* pPool;
  std::unordered_map<ELF_SYM_HANDLE, _TYPE_DESC*>* pKnown;
  const char* sContainsItself; /* the first type found to contain itself */
  int Failed;
} _DESCRIBE;

/* The pool of the tree at APP_GetTreeRoot() (NULL without a tree). */
APP_TREE_POOL* _APP_GetTreePool(void);
void _APP_InitNode(SYMBOL_NODE* p);
/* The type id of a node from its size and type name; a node with children
 * (made or still to be made) has none. */
void _APP_SetTypeFields(SYMBOL_NODE* p, int HasChildren);
/* A parse: the node joins the rematch when it is a variable of the selection. */
void _APP_CollectRematch(SYMBOL_NODE* pNode);

/* tree_types.cpp */
const _TYPE_DESC* _APP_DescOf(const SYMBOL_NODE* p, U32* pDim);
int _APP_IsCompound(U64 Tag);
U64 _APP_NumChildren(const _TYPE_DESC* t, U32 Dim);
const char* _APP_InnerTypeName(const _TYPE_DESC* t, U32 Dim);
U64 _APP_ArrayStride(const _TYPE_DESC* t, U32 Dim);
const char* _APP_TreeText(APP_TREE_POOL* pPool, const char* s, unsigned Size, int* pFailed);
const _TYPE_DESC* _APP_DescribeSym(_DESCRIBE* d, ELF_SYM_HANDLE hSym, int Reach);

/* tree_nodes.cpp */
SYMBOL_NODE* _APP_NewTreeNode(_MAKE* m, const _TYPE_DESC* t, U32 Dim);
void _APP_FillTyped(_MAKE* m, SYMBOL_NODE* p, const _TYPE_DESC* t, int Stopped,
                    const _MEMBER_DESC* pMember);
SYMBOL_NODE* _APP_MakeChild(_MAKE* m, SYMBOL_NODE* pParent, U32 Index);
void _APP_MarkPast4GB(SYMBOL_NODE* p, const SYMBOL_NODE* pParent, U64 Addr);
void _APP_AddChild(SYMBOL_NODE* pParent, SYMBOL_NODE* pChild, SYMBOL_NODE** ppLast);
int _APP_Depth(const SYMBOL_NODE* p);
U32 _APP_IndexOf(const SYMBOL_NODE* pArray, const SYMBOL_NODE* c, U64 Stride);
SYMBOL_NODE* _APP_GetElement(_MAKE* m, SYMBOL_NODE* p, U32 Index, int* pIsNew);
void _APP_MakeDueChildren(_MAKE* m, SYMBOL_NODE* p, int Depth, U64 Max);
void _APP_FillChildren(_MAKE* m, SYMBOL_NODE* p, int Depth);

/* tree_find.cpp */
/* sFunction: only a variable of that function ("" at file scope; NULL: any). */
SYMBOL_NODE* _APP_FindNode(_MAKE* m, SYMBOL_NODE* pRoot, const char* sFile, const char* sFullName,
                           const char* sFunction = NULL);

#endif
