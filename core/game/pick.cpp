// Folder picking by hand: the system's dialog, the folder test of its kind,
// and the folder stored so the next detection tries it first.
#include "base/text.h"
#include "core/game/detect.h"
#include "core/app/dispatch.h"
#include "core/app/settings.h"

namespace brenvo {

namespace {

struct PickFolderArgs {
  std::string kind;
};

Result<std::string> game_pick_folder(CommandContext& c, const PickFolderArgs& a) {
  // Byte for byte: "RAGE" and "" pick the game's folder.
  const bool rage = a.kind == "rage";
  shell::DialogOptions opts;
  opts.title = rage ? "Папка RAGE Multiplayer" : "Папка GTA V";
  auto chosen = c.app.dialogs().pick_folder(opts);
  if (!chosen)
    return std::string("null");
  // Host folder names are bytes; the settings hold text.
  std::string path = utf8_lossy(*chosen);
  if (!(rage ? is_rage_folder(path) : is_gta_folder(path)))
    return std::string("null");
  // Under the settings lock, so a pick running beside another
  // never undoes the member the other stored. A store that fails is the
  // pick's answer: the folder is not stored, and the player is told why.
  if (Status stored = settings_update([&](Settings& s) { (rage ? s.ragePath : s.gtaPath) = path; });
      !stored)
    return err(stored.error());
  if (auto notice = take_settings_notice())
    c.app.emit("app:notice", nlohmann::ordered_json(*notice));
  return to_answer(nlohmann::json(path));
}

} // namespace

void register_pick_commands(CommandRegistry& r) {
  r.add("game_pick_folder", RunMode::Task, game_pick_folder,
        field<&PickFolderArgs::kind>("kind", arg::text));
}

} // namespace brenvo
