// The check is the owner alone: the folder (or file) must belong to this
// process's user, or to the Administrators group when the user is one of
// them (what an elevated run creates belongs to the group). Who else may
// write is the access list's to say, which %LOCALAPPDATA% beneath the
// user's own profile already limits; it is not read here. Under wine a
// file whose Unix owner is the user running wine reports that user's SID
// as its owner, and one of any other Unix owner S-1-5-7 (Anonymous), so
// the check sees there what it sees on POSIX but the mode.
#include "platform/private_files.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/windows/wide_names.h"

namespace {

std::string sid_text(PSID sid) {
  LPSTR text = nullptr;
  if (ConvertSidToStringSidA(sid, &text) == 0) return "an unknown account";
  std::string out = text;
  LocalFree(text);
  return out;
}

}  // namespace

std::string not_private_because(const char* path, bool) {
  std::wstring wide;
  if (!file_call_name(path, &wide)) return "";
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return "";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";  // no access lists here (FAT, a share that keeps none): nothing to check
  }
  std::string why;
  HANDLE token = nullptr;
  if (owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0) {
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0) {
      PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
      BOOL member = FALSE;
      const bool admins_own = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0 &&
                              CheckTokenMembership(nullptr, owner, &member) != 0 && member != FALSE;
      if (EqualSid(owner, user) == 0 && !admins_own) {
        why = "owned by " + sid_text(owner) + ", not by you, " + sid_text(user);
      }
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return why;
}
