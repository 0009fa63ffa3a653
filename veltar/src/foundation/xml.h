// The program's own small XML tree: methods, sequences, control files, unit
// definitions and the update-check state are read and written through it.
//
// Texts and attribute values are kept as bytes in the document's encoding
// ("UTF-8", "CP1250" or "CP1252"), exactly as read or built. The tree does
// not remember the encoding: XML_LoadFile reports it, and the caller passes
// it to every getter, finder and builder (a missing one means "UTF-8").
// Getters hand texts out as CP1250 (narrow) or wide text.
//
// Results of the int operations are Windows error numbers: 0 success,
// ERROR_FILE_NOT_FOUND (2) file cannot be opened or created,
// ERROR_INVALID_HANDLE (6) missing argument, ERROR_BAD_FORMAT (11) bad
// format (or nothing to save), ERROR_OUTOFMEMORY (14) out of memory (or a
// full list, or a text that cannot be converted), ERROR_WRITE_FAULT (29) a
// file that could not be written whole.
// Text getters: 1 success, 0 missing element or buffer, -1 no text (or no
// value), -2 conversion failed.
#pragma once

#include <cstddef>
#include <cstdint>

struct XmlAttribute {
    char* name;   // owned
    char* value;  // owned, document encoding; may be absent
    XmlAttribute* next;
};

struct XmlAttributeList {
    uint16_t count;
    XmlAttribute* first;
    XmlAttribute* last;
};

struct XmlElement;

struct XmlElementList {
    uint16_t count;
    XmlElement* first;
    XmlElement* last;
};

struct XmlElement {
    char* name;  // owned
    // Owned, document encoding. Absent for an element with child elements or
    // in the empty-element form; empty for nothing between the tags.
    char* text;
    XmlAttributeList attrs;
    int reserved;  // always 0
    XmlElement* next;
    XmlElementList children;
};

// The top-level elements: one root, or none for a file without elements.
// Lives in the caller's storage (zero it first) and is freed with
// XML_FreeElements.
typedef XmlElementList XmlDocument;

// Returns the comment written before an element, or NULL/"" for none.
typedef const char* (*XmlCommentProc)(XmlElement* element, void* arg);

// ---- Loading, saving, freeing ---------------------------------------------
// encoding (may be NULL) receives "UTF-8", "CP1250", "CP1252" or NULL when
// the file declares none of them.
int XML_LoadFile(const wchar_t* path, XmlDocument* doc, const char** encoding);
// Writes with CR LF line ends; ERROR_WRITE_FAULT when the file could not be
// written whole (a full disk must not pass for a saved method).
int XML_SaveFile(const wchar_t* path, XmlDocument* doc, const char* stylesheet,
                 XmlCommentProc comment, void* commentArg);
int XML_FreeElements(XmlElementList* list);
void XML_FreeElement(XmlElement* element);
void XML_FreeAttributes(XmlAttributeList* list);

// ---- Walking the tree -----------------------------------------------------
XmlElement* XML_GetRoot(XmlDocument* doc);
XmlElement* XML_FindElement(XmlElementList* list, const char* name);
XmlElement* XML_FindChild(XmlElement* element, const char* name);
XmlElement* XML_FindNextSibling(XmlElement* element, const char* name);
int XML_CountChildren(XmlElement* element, const char* name);
int XML_GetChildCount(XmlElement* element);
int XML_GetAttrCount(XmlElement* element);
XmlAttribute* XML_GetFirstAttr(XmlElement* element);
XmlAttribute* XML_GetNextAttr(XmlAttribute* attr);
XmlAttribute* XML_FindAttr(XmlElement* element, const char* name);
XmlElement* XML_FindChildByAttr(const char* encoding, XmlElement* element, const char* childName,
                                const char* attrName, const char* value);
XmlElement* XML_FindChildByAttrW(const char* encoding, XmlElement* element, const char* childName,
                                 const char* attrName, const wchar_t* value);

// ---- Reading texts and values ---------------------------------------------
// size: bytes for CP1250 buffers, wide characters for wide buffers. A text
// longer than the buffer is cut (still terminated) and the result is 1.
int XML_GetText(const char* encoding, XmlElement* element, char* buffer, size_t size);
int XML_GetTextW(const char* encoding, XmlElement* element, wchar_t* buffer, size_t size);
int XML_DupText(const char* encoding, XmlElement* element, char** out);
int XML_DupTextW(const char* encoding, XmlElement* element, wchar_t** out);
int XML_GetAttrValue(const char* encoding, XmlAttribute* attr, char* buffer, size_t size);
int XML_GetAttrValueW(const char* encoding, XmlAttribute* attr, wchar_t* buffer, size_t size);
int XML_DupAttrValue(const char* encoding, XmlAttribute* attr, char** out);
int XML_DupAttrValueW(const char* encoding, XmlAttribute* attr, wchar_t** out);

// ---- Building (encoding: the tree's, "UTF-8" in this program) -------------
int XML_AddElement(const char* encoding, XmlElementList* list, XmlElement** out, const char* name,
                   const char* text);
int XML_AddElementW(const char* encoding, XmlElementList* list, XmlElement** out, const char* name,
                    const wchar_t* text);
int XML_AddAttr(const char* encoding, XmlAttributeList* list, const char* name, const char* value);
int XML_AddAttrW(const char* encoding, XmlAttributeList* list, const char* name, const wchar_t* value);
int XML_NewElement(XmlElement** out);
// ERROR_OUTOFMEMORY when the list already holds 65,535 entries.
int XML_AppendElement(XmlElementList* list, XmlElement* element);
int XML_NewAttribute(XmlAttribute** out);
int XML_AppendAttribute(XmlAttributeList* list, XmlAttribute* attr);

// ---- Hex blobs --------------------------------------------------------------
int XML_HexEncode(const void* bytes, size_t count, char** out);
int XML_HexDecodeAlloc(const char* text, size_t* size, void** block);
int XML_HexDecode(const char* text, size_t size, void* buffer);

// Position of the first character of text that the writer replaces, and its
// entity; at the end of the text (entity NULL) when there is none.
const char* XML_FindEscapable(const char* text, const char** entity);

// ---- Debug aids -------------------------------------------------------------
void XML_PrintDocument(XmlDocument* doc);
void XML_PrintElement(XmlElement* element, int level);
