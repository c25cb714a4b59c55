// The dump database read with XmlLite, Windows' own streaming XML reader.
// mingw-w64 ships its header but no import library, so CreateXmlReader is
// taken from xmllite.dll in the system folder when a database is read.
// The file reaches the reader through a small read-only stream over the
// C stream the tool opened; only the entry being looked at is kept.
// <windows.h> stays: xmllite.h and the COM interfaces it is declared with
// (IUnknown, IStream, HRESULT) are built on it (its rpc.h includes it
// whatever is defined), and the attribute values come as UTF-16 for
// WideCharToMultiByte. The system calls of loading the library are
// platform/'s.
#include <windows.h>
#include <objidl.h>
#include <xmllite.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cart/database/dump_entries.h"
#include "platform/platform.h"
#include "platform/system_library.h"

namespace {

// The part of IStream a reader uses: Read. The rest says "not here". It
// lives on the stack of read_dump_entries, so the counts free nothing.
class FileStream final : public IStream {
 public:
  explicit FileStream(std::FILE* file) : file_(file) {}
  int read_error() const { return read_error_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(ISequentialStream) || id == __uuidof(IStream)) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* got) override {
    const std::size_t read = std::fread(buffer, 1, bytes, file_);
    if (got != nullptr) *got = static_cast<ULONG>(read);
    if (read < bytes && std::ferror(file_)) {
      read_error_ = errno != 0 ? errno : EIO;
      return STG_E_READFAULT;
    }
    return read < bytes ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::FILE* file_;
  ULONG references_ = 1;
  int read_error_ = 0;
};

using CreateXmlReaderCall = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// Taken once, from the system folder only (platform/system_library.h).
CreateXmlReaderCall load_create_xml_reader() {
  static CreateXmlReaderCall create = nullptr;
  if (create == nullptr)
    create = reinterpret_cast<CreateXmlReaderCall>(system_library_function(L"xmllite.dll", "CreateXmlReader"));
  return create;
}

// The reader's errors in the words expat uses for the same faults, so a
// broken database reads the same on both builds where the fault is common.
const char* words_for(HRESULT result) {
  switch (static_cast<unsigned long>(result)) {
    case MX_E_INPUTEND: return "no element found";
    case WC_E_ELEMENTMATCH: return "mismatched tag";
    case WC_E_DTDPROHIBITED: return "a document type declaration is not allowed";
    case MX_E_ENCODING:
    case MX_E_ENCODINGSWITCH:
    case MX_E_ENCODINGSIGNATURE:
    case WC_E_ENCNAME:
    case XML_E_INVALIDENCODING: return ENCODING_REFUSED;
    case WC_E_UNDECLAREDENTITY: return "undefined entity";
    case WC_E_ENTITYCONTENT:
    case WC_E_NORECURSION: return "recursive entity reference";
    case WC_E_XMLDECL: return "XML declaration not well-formed";
    case SC_E_MAXENTITYEXPANSION: return "limit on input amplification factor breached";
    case SC_E_MAXELEMENTDEPTH: return "elements nested too deep";
    case WC_E_MOREDATA: return "junk after document element";
    case WC_E_QUOTE: return "unclosed token";
    // Wine's XmlLite has no parser for an internal subset, which is refused
    // anyway; Windows' own reads it, and the check in the loop refuses it.
    case static_cast<unsigned long>(E_NOTIMPL): return INTERNAL_SUBSET_REFUSED;
    default: break;
  }
  return nullptr;
}

bool problem_of(DumpReadProblem* problem, const char* why, unsigned long line) {
  std::snprintf(problem->why, sizeof problem->why, "%s", why);
  problem->line = line;
  return false;
}

bool reader_problem(IXmlReader* reader, HRESULT result, DumpReadProblem* problem) {
  UINT line = 0;
  reader->GetLineNumber(&line);
  if (line == 0) line = 1;  // counted from 1, as expat counts
  const char* words = words_for(result);
  char text[64];
  if (words == nullptr) {
    std::snprintf(text, sizeof text, "XML error 0x%08lX", static_cast<unsigned long>(result));
    words = text;
  }
  return problem_of(problem, words, line);
}

// The value of the current element's attribute `name` as UTF-8 into `text`;
// false when there is no such attribute (or it cannot be expressed).
bool attribute_text(IXmlReader* reader, const wchar_t* name, std::string* text) {
  text->clear();
  if (reader->MoveToAttributeByName(name, nullptr) != S_OK) return false;
  const wchar_t* value = nullptr;
  UINT length = 0;
  bool found = reader->GetValue(&value, &length) == S_OK;
  if (found && length > 0) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    text->resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
    if (bytes > 0)
      WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(length), text->data(), bytes, nullptr, nullptr);
  }
  reader->MoveToElement();
  return found;
}

// One element's start: a game's name kept, a rom handed over. True when the
// lookup is settled.
bool on_element(IXmlReader* reader, const wchar_t* element, std::string* game, DumpEntryVisitor visit,
                void* context) {
  if (std::wcscmp(element, L"game") == 0 || std::wcscmp(element, L"machine") == 0) {
    attribute_text(reader, L"name", game);
    if (reader->IsEmptyElement()) game->clear();
    return false;
  }
  if (std::wcscmp(element, L"rom") != 0) return false;
  static std::string rom_name, size, crc, sha1;
  const bool have_name = attribute_text(reader, L"name", &rom_name);
  const bool have_size = attribute_text(reader, L"size", &size);
  const bool have_crc = attribute_text(reader, L"crc", &crc);
  const bool have_sha1 = attribute_text(reader, L"sha1", &sha1);
  const DumpEntry entry{game->c_str(), have_name ? rom_name.c_str() : nullptr, have_size ? size.c_str() : nullptr,
                        have_crc ? crc.c_str() : nullptr, have_sha1 ? sha1.c_str() : nullptr};
  return visit(entry, context);
}

// The rule both readers keep, on the declaration and the document type as
// they come: nullptr when the node is taken. (The node's line is that of
// its start, as expat's is.)
const char* refusal_of(IXmlReader* reader, XmlNodeType type) {
  std::string text;
  if (type == XmlNodeType_XmlDeclaration) {
    const bool named = attribute_text(reader, L"encoding", &text);
    return named && !dump_encoding_taken(text.c_str()) ? ENCODING_REFUSED : nullptr;
  }
  // A document type's value is its internal subset.
  const wchar_t* subset = nullptr;
  UINT length = 0;
  if (reader->GetValue(&subset, &length) != S_OK || subset == nullptr) return nullptr;
  for (UINT i = 0; i < length; ++i)
    if (subset[i] != L' ' && subset[i] != L'\t' && subset[i] != L'\r' && subset[i] != L'\n')
      return INTERNAL_SUBSET_REFUSED;
  return nullptr;
}

}  // namespace

const char* dump_entries_library_version() { return "XmlLite (xmllite.dll)"; }

bool read_dump_entries(std::FILE* file, DumpEntryVisitor visit, void* context, DumpReadProblem* problem) {
  CreateXmlReaderCall create = load_create_xml_reader();
  if (create == nullptr) return problem_of(problem, "xmllite.dll cannot be loaded", 0);
  IXmlReader* reader = nullptr;
  if (FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader), nullptr)))
    return problem_of(problem, "out of memory", 0);
  FileStream stream(file);
  // A document type declaration is read (published databases carry one)
  // but nothing it names is fetched, and its entities may expand only so far.
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
  reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
  reader->SetProperty(XmlReaderProperty_MaxEntityExpansion, 10000);
  HRESULT result = reader->SetInput(static_cast<IStream*>(&stream));
  bool read = SUCCEEDED(result) || reader_problem(reader, result, problem);
  std::string game;
  bool any_element = false;
  bool settled = false;
  while (read && !settled) {
    XmlNodeType type = XmlNodeType_None;
    result = reader->Read(&type);
    if (result == S_FALSE) break;  // the end of the document
    if (result != S_OK) {
      read = stream.read_error() != 0 ? problem_of(problem, system_reason(stream.read_error()), 0)
                                      : reader_problem(reader, result, problem);
      break;
    }
    if (type == XmlNodeType_EndElement) {
      const wchar_t* element = nullptr;
      if (reader->GetLocalName(&element, nullptr) == S_OK &&
          (std::wcscmp(element, L"game") == 0 || std::wcscmp(element, L"machine") == 0))
        game.clear();
      continue;
    }
    if (type == XmlNodeType_XmlDeclaration || type == XmlNodeType_DocumentType) {
      const char* refused = refusal_of(reader, type);
      if (refused != nullptr) {
        UINT line = 0;
        reader->GetLineNumber(&line);
        read = problem_of(problem, refused, line == 0 ? 1 : line);
        break;
      }
      continue;
    }
    if (type != XmlNodeType_Element) continue;
    any_element = true;
    const wchar_t* element = nullptr;
    if (reader->GetLocalName(&element, nullptr) != S_OK) continue;
    settled = on_element(reader, element, &game, visit, context);
  }
  // An empty file is no document (expat says the same).
  if (read && !settled && !any_element) read = problem_of(problem, "no element found", 1);
  reader->Release();
  return read;
}
