// addon_entry_points.h — the add-on's exports a host looks up, in the order
// it looks them up, for the preview (dlsym) and the Windows host
// (GetProcAddress) alike. Each host's table holds one pointer per export,
// named as the export.
#pragma once

namespace addon_entry_points {

// Looks up every export through resolve(name, &pointer), which returns false
// (having said why) when one is missing; stops at the first that is.
template <class Table, class Resolve>
bool ResolveAll(Table* t, Resolve&& resolve) {
  return resolve("get_addon", &t->get_addon) && resolve("Create", &t->Create) && resolve("Stop", &t->Stop) &&
         resolve("Destroy", &t->Destroy) && resolve("GetStatus", &t->GetStatus) &&
         resolve("HasSettings", &t->HasSettings) && resolve("GetSettings", &t->GetSettings) &&
         resolve("FreeSettings", &t->FreeSettings) && resolve("SetSetting", &t->SetSetting);
}

template <class Table>
void ForgetAll(Table* t) {
  t->get_addon = nullptr;
  t->Create = nullptr;
  t->Stop = nullptr;
  t->Destroy = nullptr;
  t->GetStatus = nullptr;
  t->HasSettings = nullptr;
  t->GetSettings = nullptr;
  t->FreeSettings = nullptr;
  t->SetSetting = nullptr;
}

}  // namespace addon_entry_points
