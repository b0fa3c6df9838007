// The "launch:progress" payload: member order, omitted members, float form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/game/launch.h"
#include "fakes/fake_app.h"

namespace brenvo {
namespace {

// Checks the progress record at two levels: launch_progress_text on records filled by hand, and
// the emit functions through the events a fake app collects. Both compare exact text instead of
// parsed JSON, because member order and the ".0" of whole floats would be lost in parsing. An
// unset member is left out, while a set one that is not finite is written as null.
TEST(LaunchProgressTest, WritesSetMembersInOrderAndFloatsWithAPoint) {
  struct Case {
    const char* name;
    LaunchProgress p;
    const char* text;
  };
  LaunchProgress download;
  download.stage = "Скачиваем недостающие файлы";
  download.pct = 62;
  download.indeterminate = true;
  download.doneBytes = 4096;
  download.speed = 1234.5;
  // Copied from the download record so that the two expected texts differ in the speed alone.
  LaunchProgress nan_speed = download;
  nan_speed.speed = std::numeric_limits<double>::quiet_NaN();
  LaunchProgress inf_pct;
  inf_pct.stage = "x";
  inf_pct.pct = std::numeric_limits<double>::infinity();
  LaunchProgress full;
  full.stage = "s";
  full.pct = 71.5;
  full.indeterminate = true;
  full.note = "n";
  full.error = "e";
  full.started = true;
  full.doneBytes = 1;
  // The largest 64-bit value must come out digit for digit; passing through a double would turn it
  // into 18446744073709551616.
  full.totalBytes = 18446744073709551615ull;
  full.speed = 0.1;
  LaunchProgress stage_only;
  stage_only.stage = "Проверка клиента";
  stage_only.pct = 8;
  const Case cases[] = {
      {"stage only", stage_only, R"({"stage":"Проверка клиента","pct":8.0})"},
      {"download without a total", download,
       R"({"stage":"Скачиваем недостающие файлы","pct":62.0,"indeterminate":true,)"
       R"("doneBytes":4096,"speed":1234.5})"},
      {"speed not finite", nan_speed,
       R"({"stage":"Скачиваем недостающие файлы","pct":62.0,"indeterminate":true,)"
       R"("doneBytes":4096,"speed":null})"},
      {"pct not finite", inf_pct, R"({"stage":"x","pct":null})"},
      {"every member", full,
       R"({"stage":"s","pct":71.5,"indeterminate":true,"note":"n","error":"e","started":true,)"
       R"("doneBytes":1,"totalBytes":18446744073709551615,"speed":0.1})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launch_progress_text(c.p), c.text) << c.name;
}

TEST(LaunchProgressTest, StandardFormsCarryOnlyTheirMembers) {
  fake::FakeApp app;
  // A false flag leaves "indeterminate" out of the event instead of writing false.
  emit_launch_stage(app, "Подключаемся к серверу", 46, false);
  emit_launch_stage(app, "Проверка клиента", 8, true);
  // The failure text is sent twice, as the stage and as the error, with the percent back at 0.
  emit_launch_failure(app, "GTA V не найдена — укажите папку в настройках");
  emit_launch_success(app);
  auto ev = app.events_copy();
  // Stops here on a wrong count, since the checks below index the events directly.
  ASSERT_EQ(ev.size(), 4u);
  for (auto& e : ev)
    EXPECT_EQ(e.first, "launch:progress");
  // Members in the record's order, the unset ones left out: the texts as sent.
  EXPECT_EQ(ev[0].second.dump(), R"({"stage":"Подключаемся к серверу","pct":46.0})");
  EXPECT_EQ(ev[1].second.dump(), R"({"stage":"Проверка клиента","pct":8.0,"indeterminate":true})");
  EXPECT_EQ(ev[2].second.dump(),
            R"({"stage":"GTA V не найдена — укажите папку в настройках","pct":0.0,)"
            R"("error":"GTA V не найдена — укажите папку в настройках"})");
  EXPECT_EQ(ev[3].second.dump(), R"({"stage":"Игра запущена","pct":100.0,"started":true})");
}

} // namespace
} // namespace brenvo
