/*
 * Keeps variables in a list that GetVariable searches by name and vendor GUID together. Tests fill
 * it with set(), and get() logs each name before searching. The handler captures this object,
 * which must stay alive and in place while fw may call it.
 */
#include "fake_variables.h"

#include <cstring>

namespace fake {

namespace {

bool same_guid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

Variables::Variables(Firmware& fw) {
  fw.handlers.GetVariable = [this](const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                                   VOID* data) { return get(name, vendor, attributes, size, data); };
}

void Variables::set(const std::u16string& name, const EFI_GUID& vendor, std::vector<uint8_t> data,
                    UINT32 attributes) {
  // Replacing in place keeps one entry per name and vendor.
  for (Variable& v : store_) {
    if (v.name == name && same_guid(v.vendor, vendor)) {
      v.attributes = attributes;
      v.data = std::move(data);
      return;
    }
  }
  store_.push_back({name, vendor, attributes, std::move(data)});
}

EFI_STATUS Variables::get(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                          VOID* data) {
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  const std::u16string wanted(name);
  // Misses and size queries count too, so a query followed by a read logs the name twice.
  reads_.push_back(wanted);
  for (const Variable& v : store_) {
    if (v.name != wanted || !same_guid(v.vendor, *vendor)) continue;
    // Checked before data, so a null buffer with size 0 learns the size; attributes are not given
    // then.
    if (*size < v.data.size()) {
      *size = v.data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    // An empty variable needs no buffer and succeeds with size 0.
    if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
    if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
    *size = v.data.size();
    if (attributes != nullptr) *attributes = v.attributes;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace fake
