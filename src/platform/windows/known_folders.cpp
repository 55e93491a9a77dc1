// Known folders on Windows: SHGetKnownFolderPath, its buffer released with CoTaskMemFree.
#include "platform/known_folders.hpp"

#include "platform/windows/windows_api.hpp"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace zv::platform {

namespace {

class ShellKnownFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> resolve(KnownFolder folder) const override {
    // Every folder other than roaming_data and local_data resolves to the user's profile folder.
    const KNOWNFOLDERID& id = folder == KnownFolder::roaming_data ? FOLDERID_RoamingAppData
                              : folder == KnownFolder::local_data ? FOLDERID_LocalAppData
                                                                  : FOLDERID_Profile;
    wchar_t* path = nullptr;
    // Flags 0 and a null token ask for the current user's folder with default behaviour.
    HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
    // The buffer is released whatever the outcome.
    std::wstring text = SUCCEEDED(result) && path ? std::wstring(path) : std::wstring();
    CoTaskMemFree(path);
    // The HRESULT itself goes to os_error_message, cast to a DWORD.
    if (FAILED(result)) return fail(windows::os_error_message(static_cast<DWORD>(result)));
    // If the call succeeds but gives a null path, the result is an empty path.
    return std::filesystem::path(text);
  }
};

}  // namespace

// The resolver keeps no state, so each call's fresh instance behaves the same.
std::unique_ptr<KnownFolders> system_known_folders() { return std::make_unique<ShellKnownFolders>(); }

}  // namespace zv::platform
