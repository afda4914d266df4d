// MFC's non-template collections, as the templates in afxtempl.h hold them.
#pragma once
#include "afxtempl.h"

// Each class only names an instantiation of a template from afxtempl.h and adds no members, so all
// behaviour, such as CArray's checked indexing, comes from there.
class CPtrArray : public CArray<void*, void*> {};
class CObArray : public CArray<CObject*, CObject*> {};
// LPCSTR arguments let a C string or a CString be passed, and each is stored as a new CString.
class CStringArray : public CArray<CString, LPCSTR> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CPtrList : public CList<void*, void*> {};
class CObList : public CList<CObject*, CObject*> {};
class CStringList : public CList<CString, LPCSTR> {};
class CMapStringToString : public CMap<CString, LPCSTR, CString, LPCSTR> {};
class CMapStringToPtr : public CMap<CString, LPCSTR, void*, void*> {};
class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {};
class CMapWordToPtr : public CMap<WORD, WORD, void*, void*> {};
