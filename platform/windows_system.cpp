#include "platform/windows_system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "messages/catalogue.h"
#include "platform/wtf8.h"

namespace kepsync::platform {

namespace {

// The UTF-16 of a path, or nothing when its bytes are not WTF-8; such a path
// names no file, and the call fails.
std::optional<std::wstring> wide(const std::string& path) {
  std::optional<std::u16string> units = utf16_from_wtf8(path);
  if (!units || units->find(u'\0') != std::u16string::npos) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

// How often the work file is looked for anew when its name changed under
// the run's hands; far more than two runs racing for it ever need.
constexpr int work_file_attempts = 100;

// The largest request one ReadFile or WriteFile takes.
constexpr std::size_t max_request = 1u << 30;

DWORD request_size(std::size_t n) { return static_cast<DWORD>(std::min(n, max_request)); }

// What the console shows for text: WTF-8 sequences (the paths, as the user
// typed them) as their characters, and every other byte (such as a
// satellite name in a DOS code page) as the console's code page has it.
std::wstring console_text(std::string_view text) {
  UINT code_page = GetConsoleOutputCP();
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = wtf8_sequence(text, c);
    if (length > 0) {
      append_utf16(out, c);
    } else {
      wchar_t shown = 0xFFFD;
      if (MultiByteToWideChar(code_page, 0, text.data(), 1, &shown, 1) != 1) shown = 0xFFFD;
      out.push_back(static_cast<char16_t>(shown));
      length = 1;
    }
    text.remove_prefix(length);
  }
  return std::wstring(out.begin(), out.end());
}

// The failure that GetLastError tells of now.
Status last_error(DWORD code = GetLastError()) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Status::failed(Error::not_found, code);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Status::failed(Error::exists, code);
    default:
      return Status::failed(Error::other, code);
  }
}

// Another program may hold a file open for a moment: another run looking at
// its paths before it takes the lock, a virus scanner, the search indexer.
// Windows then refuses to replace that file, or to give a name that a deleted
// but still open file holds (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION).
// Such a call is tried again for up to half a second before it fails.
template <typename Call>
bool unless_held_for_a_moment(Call call) {
  constexpr int attempts = 50;
  constexpr DWORD pause_ms = 10;
  for (int attempt = 1;; ++attempt) {
    if (call()) return true;
    const DWORD error = GetLastError();
    if (attempt == attempts || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      SetLastError(error);
      return false;
    }
    Sleep(pause_ms);
  }
}

// A path whose bytes are no WTF-8 names no file.
Status no_such_name() { return Status::failed(Error::not_found, ERROR_INVALID_NAME); }

}  // namespace

namespace {

// As on POSIX: where a small allocation still succeeds there is room to
// throw, and the driver says so; where not, the message and status 1 at once.
void memory_exhausted() {
  if (void* room = std::malloc(1024)) {
    std::free(room);
    throw std::bad_alloc();
  }
  // The line with the console's line end, as print_error would write it.
  static constexpr auto message = [] {
    constexpr std::string_view line = messages::memory_exhausted_line;
    static_assert(line.ends_with('\n'));
    std::array<char, line.size() + 1> crlf{};
    std::copy(line.begin(), line.end() - 1, crlf.begin());
    crlf[line.size() - 1] = '\r';
    crlf[line.size()] = '\n';
    return crlf;
  }();
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD put = 0;
  if (err != nullptr && err != INVALID_HANDLE_VALUE) WriteFile(err, message.data(), message.size(), &put, nullptr);
  ExitProcess(1);
}

}  // namespace

void prepare_process() { std::set_new_handler(memory_exhausted); }

std::string from_wide(const wchar_t* text) {
  std::u16string units(text, text + std::wcslen(text));
  return wtf8_from_utf16(units);
}

WindowsSystem::~WindowsSystem() {
  for (void* file : files_) {
    if (file != nullptr) CloseHandle(file);
  }
}

Handle WindowsSystem::keep(void* file) {
  auto slot = std::find(files_.begin(), files_.end(), nullptr);
  if (slot == files_.end()) slot = files_.insert(files_.end(), nullptr);
  *slot = file;
  return static_cast<Handle>(slot - files_.begin());
}

void* WindowsSystem::win32_handle(Handle file) const {
  if (file < 0 || static_cast<std::size_t>(file) >= files_.size()) return nullptr;
  return files_[static_cast<std::size_t>(file)];
}

Opened WindowsSystem::open_read(const std::string& path) {
  std::optional<std::wstring> name = wide(path);
  if (!name) return {no_handle, no_such_name()};
  // Shared for deleting as well: a run's work file is open with the right to
  // rename it through its handle, and a reader that did not share deleting
  // could not open it, nor the database it becomes, until the run ends.
  HANDLE file = CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {no_handle, last_error()};
  // A directory is no file to read, as on DOS.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(file);
    return {no_handle, Status::failed(Error::other, ERROR_DIRECTORY)};
  }
  return {keep(file), Status{}};
}

Opened WindowsSystem::create_work_file(const std::string& path) {
  std::optional<std::wstring> name = wide(path);
  if (!name) return {no_handle, no_such_name()};
  // Shared for reading only. While this run holds the file, no other run can
  // open it to write, which is the lock, and no one can remove, rename or
  // replace its name, so that the lock cannot be got around; the run renames
  // it through this handle (rename_open_file), and once it has, another run
  // can read the database that the file has become.
  const DWORD sharing = FILE_SHARE_READ;
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
  for (int attempt = 0; attempt < work_file_attempts; ++attempt) {
    const DWORD attributes = GetFileAttributesW(name->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return {no_handle, last_error()};
      HANDLE file = CreateFileW(name->c_str(), access, sharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) return {keep(file), Status{}};
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return {no_handle, last_error()};
    }
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory && !link) return {no_handle, Status::failed(Error::other, ERROR_DIRECTORY)};
    if (!link) {
      HANDLE file = CreateFileW(name->c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return {no_handle, Status::failed(Error::in_use, error)};
        if (error == ERROR_FILE_NOT_FOUND) continue;
        return {no_handle, last_error(error)};
      }
      // A plain file that no other name shares is truncated and used.
      BY_HANDLE_FILE_INFORMATION info;
      if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1 &&
          (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
        if (SetEndOfFile(file)) return {keep(file), Status{}};
        Status why = last_error();
        CloseHandle(file);
        return {no_handle, why};
      }
      CloseHandle(file);
    }
    // A symbolic link or junction, or a second name of another file: only
    // the name goes.
    if (!(directory ? RemoveDirectoryW(name->c_str()) : DeleteFileW(name->c_str())) &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
      return {no_handle, last_error()};
    }
  }
  return {no_handle, Status::failed(Error::other, ERROR_RETRY)};
}

Opened WindowsSystem::create_new(const std::string& path) {
  std::optional<std::wstring> name = wide(path);
  if (!name) return {no_handle, no_such_name()};
  // With the right to delete, so that the file can be renamed through this
  // handle while it is open (a copied backup, renamed over IT.BAK).
  HANDLE file = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {no_handle, last_error()};
  return {keep(file), Status{}};
}

Transfer WindowsSystem::read(Handle file, std::uint8_t* data, std::size_t n) {
  HANDLE handle = win32_handle(file);
  if (handle == nullptr) return {0, Status::failed(Error::other, ERROR_INVALID_HANDLE)};
  std::size_t done = 0;
  while (done < n) {
    DWORD got = 0;
    if (!ReadFile(handle, data + done, request_size(n - done), &got, nullptr)) return {done, last_error()};
    if (got == 0) break;
    done += got;
  }
  return {done, Status{}};
}

std::optional<std::uint64_t> WindowsSystem::regular_file_size(Handle file) {
  HANDLE handle = win32_handle(file);
  LARGE_INTEGER size;
  // A disk file; a console, a pipe or a device has no length before it ends.
  if (handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

Transfer WindowsSystem::write(Handle file, const std::uint8_t* data, std::size_t n) {
  HANDLE handle = win32_handle(file);
  if (handle == nullptr) return {0, Status::failed(Error::other, ERROR_INVALID_HANDLE)};
  std::size_t done = 0;
  while (done < n) {
    DWORD put = 0;
    if (!WriteFile(handle, data + done, request_size(n - done), &put, nullptr)) return {done, last_error()};
    if (put == 0) return {done, Status::failed(Error::other, ERROR_DISK_FULL)};
    done += put;
  }
  return {done, Status{}};
}

Status WindowsSystem::flush(Handle file) {
  HANDLE handle = win32_handle(file);
  if (handle == nullptr) return Status::failed(Error::other, ERROR_INVALID_HANDLE);
  return FlushFileBuffers(handle) ? Status{} : last_error();
}

Status WindowsSystem::close(Handle file) {
  HANDLE handle = win32_handle(file);
  if (handle == nullptr) return Status::failed(Error::other, ERROR_INVALID_HANDLE);
  files_[static_cast<std::size_t>(file)] = nullptr;
  return CloseHandle(handle) ? Status{} : last_error();
}

Status WindowsSystem::remove(const std::string& path) {
  std::optional<std::wstring> name = wide(path);
  if (!name) return no_such_name();
  return DeleteFileW(name->c_str()) ? Status{} : last_error();
}

Status WindowsSystem::rename_replace(const std::string& from, const std::string& to) {
  // Write-through: the call returns once the new name is on the disk.
  std::optional<std::wstring> source = wide(from);
  std::optional<std::wstring> target = wide(to);
  if (!source || !target) return no_such_name();
  const bool moved = unless_held_for_a_moment([&] {
    return MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
  return moved ? Status{} : last_error();
}

Status WindowsSystem::rename_open_file(Handle file, const std::string&, const std::string& to) {
  HANDLE handle = win32_handle(file);
  if (handle == nullptr) return Status::failed(Error::other, ERROR_INVALID_HANDLE);
  std::optional<std::wstring> target = wide(to);
  if (!target) return no_such_name();
  // The new name in full, as the call takes it.
  DWORD size = GetFullPathNameW(target->c_str(), 0, nullptr, nullptr);
  if (size == 0) return last_error();
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(target->c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return last_error();
  full.resize(size);
  const std::size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (full.size() + 1) * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, full.c_str(), (full.size() + 1) * sizeof(wchar_t));
  const bool moved = unless_held_for_a_moment(
      [&] { return SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(bytes)) != 0; });
  return moved ? Status{} : last_error();
}

Status WindowsSystem::link(const std::string& existing, const std::string& new_name) {
  std::optional<std::wstring> source = wide(existing);
  std::optional<std::wstring> target = wide(new_name);
  if (!source || !target) return no_such_name();
  if (unless_held_for_a_moment([&] { return CreateHardLinkW(target->c_str(), source->c_str(), nullptr) != 0; })) {
    return {};
  }
  const DWORD code = GetLastError();
  switch (code) {
    case ERROR_INVALID_FUNCTION:  // FAT, exFAT
    case ERROR_NOT_SUPPORTED:
    case ERROR_TOO_MANY_LINKS:
      return Status::failed(Error::unsupported, code);
    default:
      return last_error(code);
  }
}

// The new database gets the attributes of a new file, and its access rights
// from its directory, as on DOS: there are no permission bits to keep, and
// a read-only attribute would make the next run fail to replace it.
Status WindowsSystem::copy_attributes(const std::string&, Handle) { return {}; }

// Windows gives no way to flush one directory's entries: a directory handle
// takes no FlushFileBuffers, and flushing the volume needs administrator
// rights. NTFS logs every rename, link and delete in its journal, in order,
// and the write-through replacement forces the journal to the disk, with the
// link made before it; after the rename, the replacement flushes the new
// database through the handle it was written by, which names it now (the
// one handle that can: it shares no writing, so no second one can be opened
// for writing while it is open). FAT has no journal, and nothing more can be
// done there.
Status WindowsSystem::flush_directory_of(const std::string&) { return {}; }

FileIdentity WindowsSystem::identify(const std::string& path) {
  FileIdentity id;
  std::optional<std::wstring> name = wide(path);
  if (!name) return id;
  // No access asked and all sharing allowed: this opens any file, also one
  // that another program holds open, and a directory.
  HANDLE file = CreateFileW(name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info)) {
    id.exists = true;
    id.device = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.links = info.nNumberOfLinks;
    std::wstring resolved(MAX_PATH, L'\0');
    DWORD size = GetFinalPathNameByHandleW(file, resolved.data(), static_cast<DWORD>(resolved.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size >= resolved.size()) {
      resolved.resize(size);
      size = GetFinalPathNameByHandleW(file, resolved.data(), static_cast<DWORD>(resolved.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (size > 0 && size < resolved.size()) {
      resolved.resize(size);
      id.resolved = from_wide(resolved.c_str());
    }
  }
  CloseHandle(file);
  return id;
}

FileIdentity WindowsSystem::identify_open(Handle file) {
  FileIdentity id;
  HANDLE handle = win32_handle(file);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == nullptr || !GetFileInformationByHandle(handle, &info)) return id;
  id.exists = true;
  id.device = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.links = info.nNumberOfLinks;
  return id;
}

ResolvedPath WindowsSystem::final_path(const std::string& path) {
  std::optional<std::wstring> name = wide(path);
  if (!name) return {path, Status{}};
  const DWORD attributes = GetFileAttributesW(name->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {path, Status{}};
  }
  // A symbolic link: the file it finally names, as \\?\C:\... .
  FileIdentity target = identify(path);
  if (!target.exists || target.resolved.empty())
    return {path, Status::failed(Error::not_found, ERROR_CANT_RESOLVE_FILENAME)};
  return {target.resolved, Status{}};
}

bool WindowsSystem::work_file_in_use(const std::string& path) {
  // A run holds its work file shared for reading only: opening it to write,
  // sharing everything, fails then, and changes nothing (the file is not
  // truncated, and the handle goes at once).
  std::optional<std::wstring> name = wide(path);
  if (!name) return false;
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

bool WindowsSystem::names_entry(const std::string& path, const std::string& name) {
  FileIdentity here = identify(".");
  std::optional<std::wstring> entry = wide(path);
  if (!here.exists || !entry || GetFileAttributesW(entry->c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  // The path as given and, through a symbolic link, the file it finally
  // names (the links between are not looked at one by one).
  std::string spellings[] = {path, path};
  ResolvedPath resolved = final_path(path);
  if (resolved.ok()) spellings[1] = resolved.path;
  for (const std::string& spelling : spellings) {
    const std::size_t end = spelling.find_last_of("/\\:");
    std::string directory = ".";
    if (end != std::string::npos) {
      directory = spelling.substr(0, end + 1);
      if (spelling[end] == ':') directory += '.';  // C:IT.BAK: the current directory of drive C:
    }
    const std::string last = end == std::string::npos ? spelling : spelling.substr(end + 1);
    std::optional<std::wstring> a = wide(last);
    std::optional<std::wstring> b = wide(name);
    // Names are the same whatever the case of their letters.
    if (a && b && same_file(identify(directory), here) &&
        CompareStringOrdinal(a->c_str(), static_cast<int>(a->size()), b->c_str(), static_cast<int>(b->size()), TRUE) ==
            CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

namespace {

// Whether this user may do what wanted asks on the entry, as the system
// judges it when the entry is opened: the process's token checked against
// the entry's security descriptor, and nothing opened or changed. Unknown
// where the entry has no descriptor to check (FAT) or the check fails.
std::optional<bool> access_granted(const std::wstring& name, DWORD wanted) {
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(name.c_str(), parts, nullptr, 0, &needed);
  if (needed == 0) return std::nullopt;
  std::vector<std::uint8_t> descriptor(needed);
  if (!GetFileSecurityW(name.c_str(), parts, descriptor.data(), needed, &needed)) return std::nullopt;
  HANDLE process_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process_token)) return std::nullopt;
  HANDLE token = nullptr;
  const BOOL duplicated = DuplicateToken(process_token, SecurityImpersonation, &token);
  CloseHandle(process_token);
  if (!duplicated) return std::nullopt;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD access = wanted;
  MapGenericMask(&access, &mapping);
  PRIVILEGE_SET privileges;
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  const BOOL checked =
      AccessCheck(descriptor.data(), token, access, &mapping, &privileges, &privileges_size, &granted, &allowed);
  CloseHandle(token);
  if (!checked) return std::nullopt;
  return allowed != FALSE;
}

}  // namespace

FileSystemFacts WindowsSystem::file_system_facts(const std::string& path) {
  FileSystemFacts facts;
  std::optional<std::wstring> name = wide(path);
  if (!name) return facts;
  const DWORD attributes = GetFileAttributesW(name->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
  auto kind = [](DWORD bits) {
    return (bits & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory : EntryKind::regular;
  };
  facts.entry = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::symlink : kind(attributes);
  facts.target = facts.entry;
  HANDLE handle = CreateFileW(name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
      facts.target = kind(info.dwFileAttributes);
      facts.mount = info.dwVolumeSerialNumber;
      if (facts.target == EntryKind::regular) {
        facts.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
      }
    }
    wchar_t system_name[MAX_PATH + 1] = {};
    if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, system_name, MAX_PATH + 1)) {
      const std::wstring told = system_name;
      facts.file_system = told == L"NTFS"                      ? FileSystemKind::ntfs
                          : told == L"FAT" || told == L"FAT32" ? FileSystemKind::fat
                          : told == L"exFAT"                   ? FileSystemKind::exfat
                                                               : FileSystemKind::other;
    }
    CloseHandle(handle);
  } else if (facts.entry == EntryKind::symlink) {
    facts.target = EntryKind::none;
  }
  // A read-only file is neither removed nor replaced by a rename, as an
  // immutable one elsewhere; Windows has no append-only files.
  facts.immutable = facts.entry == EntryKind::regular && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.append_only = false;
  // A run's lock is its work file, held open without sharing writes: no
  // directory is locked. A file is writable where this user may write its
  // data; a directory where it may add and remove entries.
  facts.locked = facts.entry == EntryKind::regular && work_file_in_use(path);
  facts.writable = facts.target == EntryKind::directory
                       ? access_granted(*name, FILE_ADD_FILE | FILE_DELETE_CHILD | FILE_TRAVERSE)
                       : access_granted(*name, FILE_WRITE_DATA);
  if (facts.writable && *facts.writable && facts.immutable && *facts.immutable) facts.writable = false;
  ULARGE_INTEGER available;
  if (GetDiskFreeSpaceExW(name->c_str(), &available, nullptr, nullptr)) facts.free_bytes = available.QuadPart;
  return facts;
}

void* WindowsSystem::obtain_memory(std::size_t bytes) { return storage_.obtain(bytes); }

void WindowsSystem::print_error(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines.push_back('\r');
    lines.push_back(c);
  }
  std::size_t done = 0;
  while (done < lines.size()) {
    DWORD put = 0;
    if (!WriteFile(err, lines.data() + done, request_size(lines.size() - done), &put, nullptr) || put == 0) return;
    done += put;
  }
}

std::string WindowsSystem::error_text(const Status& status) {
  const auto code = static_cast<DWORD>(status.system_code);
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call takes the address of the
  // pointer in place of the buffer, and allocates the text itself.
  const DWORD size =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  if (size > 0 && text != nullptr) {
    std::wstring message(text, size);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
      message.pop_back();
    }
    words = from_wide(message.c_str());
  }
  if (text != nullptr) LocalFree(text);
  return words.empty() ? "error " + std::to_string(code) : words;
}

Condition WindowsSystem::condition(const Status& status) {
  // ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
  constexpr DWORD disk_quota_exceeded = 1295;
  switch (static_cast<DWORD>(status.system_code)) {
    case ERROR_NOT_SAME_DEVICE:
      return Condition::other_filesystem;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Condition::disk_full;
    case disk_quota_exceeded:
      return Condition::quota_exceeded;
    case ERROR_FILE_TOO_LARGE:
      return Condition::file_too_large;
    default:
      return Condition::other;
  }
}

LocalTime WindowsSystem::local_time() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  LocalTime t;
  t.year = static_cast<std::int16_t>(now.wYear);
  t.month = static_cast<std::uint8_t>(now.wMonth);
  t.day = static_cast<std::uint8_t>(now.wDay);
  t.hour = static_cast<std::uint8_t>(now.wHour);
  t.minute = static_cast<std::uint8_t>(now.wMinute);
  t.second = static_cast<std::uint8_t>(now.wSecond);
  return t;
}

void WindowsSystem::print(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::string lines;
  lines.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') lines.push_back('\r');
    lines.push_back(c);
  }

  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    std::wstring shown = console_text(lines);
    std::size_t done = 0;
    while (done < shown.size()) {
      DWORD put = 0;
      if (!WriteConsoleW(out, shown.data() + done, request_size(shown.size() - done), &put, nullptr) || put == 0) {
        return;
      }
      done += put;
    }
    return;
  }
  // A file or a pipe: the bytes as they stand, the paths in UTF-8.
  std::size_t done = 0;
  while (done < lines.size()) {
    DWORD put = 0;
    if (!WriteFile(out, lines.data() + done, request_size(lines.size() - done), &put, nullptr) || put == 0) {
      return;
    }
    done += put;
  }
}

}  // namespace kepsync::platform
