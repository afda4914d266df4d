// Display names of pins and nodes, as KS answers KSPROPERTY_PIN_NAME and
// KSPROPERTY_TOPOLOGY_NAME: the "Name" value under the machine's
// MediaCategories key of the name GUID, else the name the system installs
// for the standard GUIDs.
#pragma once
#include <guiddef.h>

#include <optional>
#include <string>

namespace pcsim::detail {

inline constexpr const char16_t* kMediaCategoriesKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\";

std::optional<std::u16string> MediaCategoryName(const GUID& name);

}  // namespace pcsim::detail
