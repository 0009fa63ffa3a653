// Paths and file names: relative and absolute forms (methods and sequences
// store the files they name relative to their own folder or to the program
// folder), the program folder, folder tests and creation, file-name
// cleaning, wildcard matching and free disk space.
//
// Paths use '/'; an absolute path starts with '/'. Stored relative paths use
// '/' and "../". Paths written on Windows with a drive colon, a leading "\\"
// or backslashes only are kept as text. Result buffers hold MAX_PATH (260)
// characters.
//
// Part of the utility module `useful`.
#pragma once

#include <cstddef>

// Resolves `relative` against the folder of `base` into `out` (MAX_PATH).
// 0; 6 for a missing argument; 161 for a relative path that mixes '/' and
// '\'; 206 when the result does not fit (out is then empty).
int UTL_MakeAbsolutePath(const wchar_t* base, const wchar_t* relative, wchar_t* out);
// Writes `path` relative to the folder `base` into `out` (MAX_PATH), with
// "../" steps. Results as UTL_MakeAbsolutePath.
int UTL_MakeRelativePath(const wchar_t* base, const wchar_t* path, wchar_t* out);

// The program folder with its trailing '/' (VELTAR_PROGRAM_DIR overrides).
// 0; 6 for a missing buffer; 122 when it does not fit `size` characters
// (the narrow form counts UTF-8 bytes); else the system error.
int UTL_GetModuleDirA(char* buffer, int size);
int UTL_GetModuleDirW(wchar_t* buffer, int size);
// UTL_MakeAbsolutePath / UTL_MakeRelativePath against the program folder.
int UTL_AbsPathFromModule(const wchar_t* relative, wchar_t* out);
int UTL_RelPathToModule(const wchar_t* path, wchar_t* out);

// Path tests, 1 or 0. Mode 0: the path's folder exists; 1: the file exists
// (and is not a folder); 2: the folder exists and no file is there (a new
// file may be created); 3: the whole path is an existing folder. A path of
// MAX_PATH characters or more answers 0.
int UTL_CheckPath(const wchar_t* path, int mode);
// Creates every missing folder up to the path's last '/'. 1 or 0.
int UTL_CreateDirTree(const wchar_t* path);
// Copies an existing file to "<path>.<n>" with the first free n, never
// overwriting. Non-zero on success, 0 on failure or when the file is missing.
int UTL_BackupCopy(const wchar_t* path);

// Appends '/' unless the path already ends with '/' or '\'. 1; 0 for a
// missing or empty path or when the MAX_PATH buffer has no room.
int UTL_AddBackslash(wchar_t* path);
// The character after the last '/' or '\'; the path itself when it has
// neither; nullptr for nullptr.
const wchar_t* UTL_GetFileNamePtr(const wchar_t* path);
wchar_t* UTL_GetFileNamePtr(wchar_t* path);
// The character after the last '.' of the path (a dot in a folder name
// counts too); an empty text when there is none or the path is missing.
const wchar_t* UTL_FindExtension(const wchar_t* path);
// Writable form: points at the path's terminator when there is no '.', and
// at an empty text for nullptr.
wchar_t* UTL_FindExtension(wchar_t* path);
// Appends `extension` (".ch") to a non-empty path unless the path already
// ends with it (case ignored). 1; 0 for a missing argument or when the
// MAX_PATH buffer has no room.
int UTL_AddExtension(const wchar_t* extension, wchar_t* path);

// 1 when no character is below 32 and none is < > \ / ? : | " *; the empty
// name is valid; nullptr gives 0.
int UTL_IsValidFileName(const wchar_t* name);
// In place: those characters -> '_'. 0; 6 for nullptr.
int UTL_FixFileName(wchar_t* name);
// The same for a path below a known folder, but '\' is kept: it is the
// sub-folder separator of templates written on Windows. '/' is replaced like
// any other forbidden character, so a typed "A/B" never makes a folder.
int UTL_FixFilePath(wchar_t* path);

// '*' and '?' patterns, compared with regard to case, without backtracking.
int UTL_MatchWildcard(const wchar_t* pattern, const wchar_t* text);
// Tries each pattern of a `separator`-separated list; 1 at the first match.
int UTL_MatchWildcardList(const wchar_t* patterns, const wchar_t* text, wchar_t separator);

// Free and total bytes of the volume holding the path, walking up to its
// parent folders until one can be asked. Outputs optional. 1 or 0.
int UTL_GetDiskSpace(const wchar_t* path, double* freeBytes, double* totalBytes);
