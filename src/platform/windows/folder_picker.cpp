/*
 * Shows the system's folder picker on the calling thread and returns the chosen folder's
 * file-system path as UTF-8 text. ComApartment sets up COM for the call and ComPtr releases each
 * interface, and because both interfaces are declared after the apartment, they are released
 * before COM is torn down.
 */
#include "platform/windows/folder_picker.hpp"

#include "platform/windows/windows_api.hpp"

#include <objbase.h>
#include <shobjidl.h>

namespace zv::platform::windows {

namespace {

// Owns one COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (ptr_) ptr_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** out() { return &ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// COM for the calling thread, released when the picker is done.
class ComApartment {
 public:
  // S_FALSE, returned when the thread already has this mode, still counts as SUCCEEDED and needs
  // its CoUninitialize; a call that fails, as in a clashing mode, is not matched with one.
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

}  // namespace

std::optional<std::string> pick_folder() {
  ComApartment apartment;
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.out())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // The existing options are kept; FOS_FORCEFILESYSTEM admits only items that have a file-system
  // path, which GetDisplayName with SIGDN_FILESYSPATH then asks for.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  if (FAILED(dialog->Show(nullptr))) return std::nullopt;  // cancelled
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out()))) return std::nullopt;
  wchar_t* path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
  std::string text = to_utf8(path);
  // The shell allocated the text, so it is freed with CoTaskMemFree once it has been copied into
  // UTF-8.
  CoTaskMemFree(path);
  return text;
}

}  // namespace zv::platform::windows
