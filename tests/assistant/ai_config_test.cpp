// The assistant's configuration: the product's values unless a test build
// overrides them, and the engine digests that refuse every archive until
// real values are built in.
#include "core/assistant/ai_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app/endpoints.h"
#include "core/services/release_verify.h"
#include "fakes/subprocess.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;

// Both overrides are process-wide, so the test first clears the directly set config and gives an
// empty endpoints document. What ai_config() then returns is what the product runs with.
TEST(AiConfigTest, DefaultsAreTheProductsAndOverridesReplaceThemMemberByMember) {
  set_ai_config(std::nullopt);
  set_test_endpoints(std::string("{}"));
  AiConfig c = ai_config();
  EXPECT_EQ(c.port, 18765);
  EXPECT_EQ(c.probe_count, 240);
  EXPECT_EQ(c.probe_interval, std::chrono::milliseconds(250));
  EXPECT_EQ(c.kill_wait, std::chrono::milliseconds(400));
  EXPECT_EQ(c.model_min_size, 1'700'000'000u);
  EXPECT_EQ(c.engine_min_size, 4'000'000u);
  EXPECT_EQ(c.connect_timeout_s, 25u);
  EXPECT_EQ(c.stall_timeout_s, 60u);
  EXPECT_EQ(c.health_timeout_s, 2u);
  ASSERT_EQ(c.model_sources.size(), 2u);
  for (const auto& s : c.model_sources)
    EXPECT_TRUE(s.ends_with("/Qwen2.5-3B-Instruct-GGUF/resolve/main/"
                            "Qwen2.5-3B-Instruct-Q4_K_M.gguf?download=true"))
        << s;
  // The loop above pins only the common tail of each address. This catches the same address listed
  // twice, which would leave the downloader no second source.
  EXPECT_NE(c.model_sources[0], c.model_sources[1]);
  EXPECT_TRUE(ai_engine_url(c, "vulkan")
                  .ends_with("/releases/download/b10442/llama-b10442-bin-win-vulkan-x64.zip"));
  EXPECT_TRUE(
      ai_engine_url(c, "cpu").ends_with("/releases/download/b10442/llama-b10442-bin-win-cpu-x64.zip"));

  // The document names only some members, nested under "ai". Intervals are given in milliseconds,
  // and a list such as modelSources replaces the whole default list.
  set_test_endpoints(std::string(
      R"({"ai":{"port":41234,"probeCount":8,"probeIntervalMs":20,"modelMinSize":2097152,)"
      R"("modelSources":["http://127.0.0.1:1/a","http://127.0.0.1:1/b"],"engineCpuSha256":"AB"}})"));
  c = ai_config();
  EXPECT_EQ(c.port, 41234);
  EXPECT_EQ(c.probe_count, 8);
  EXPECT_EQ(c.probe_interval, std::chrono::milliseconds(20));
  EXPECT_EQ(c.model_min_size, 2097152u);
  EXPECT_EQ(c.model_sources, (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}));
  // The digest comes back in lower case: "AB" in the document is read as "ab".
  EXPECT_EQ(ai_engine_sha256(c, "cpu"), "ab");
  EXPECT_EQ(c.engine_min_size, 4'000'000u); // not overridden
  set_test_endpoints(std::nullopt);
}

TEST(AiConfigTest, AMisspeltOrMistypedOverrideIsRefused) {
  const AiConfig base;
  // In order: an unknown key, a port above 65535, a string for a number, a string for a list, and
  // a document that is not an object. One bad member refuses the whole document instead of being
  // skipped.
  for (const char* doc : {R"({"prot":1})", R"({"port":70000})", R"({"port":"1"})",
                          R"({"modelSources":"http://127.0.0.1/x"})", R"([1])"}) {
    auto c = ai_config_from_json(base, doc);
    EXPECT_FALSE(c) << doc;
  }
}

// Until the real digests are built in, no archive passes: it is deleted and
// refused with the damaged-archive text, never unpacked or run.
TEST(AiConfigTest, AnArchiveRunsOnlyWithTheDigestOfItsBuild) {
  const std::string dir = fake::make_temp_dir();
  const std::string archive = dir + "/llama-b10442-cpu.zip";
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // file is hashed or checked.
  auto write = [&] { std::ofstream(archive, std::ios::binary) << "PK\x03\x04 engine bytes"; };
  write();
  const std::string digest = *file_sha256(archive);

  AiConfig built_in; // the build's placeholders: no digest known
  set_ai_config(std::nullopt);
  set_test_endpoints(std::string("{}"));
  built_in = ai_config();
  // The last two rows put the file's real digest in one slot and then the other. Since the check
  // is asked about "cpu", only the cpu slot may let the archive through.
  struct Case {
    const char* name;
    std::string vulkan, cpu;
    bool passes;
  } cases[] = {
      {"built in", built_in.engine_vulkan_sha256, built_in.engine_cpu_sha256, false},
      {"empty", "", "", false},
      {"the other build's", digest, std::string(64, '0'), false},
      {"its own", std::string(64, '0'), digest, true},
  };
  for (const auto& k : cases) {
    // A refused case deletes the archive, so each case writes it anew.
    write();
    AiConfig c;
    c.engine_vulkan_sha256 = k.vulkan;
    c.engine_cpu_sha256 = k.cpu;
    Status s = engine_archive_check(c, "cpu", archive);
    EXPECT_EQ(bool(s), k.passes) << k.name;
    // The file's presence must follow the verdict: kept when it passes, gone when refused.
    EXPECT_EQ(fs::exists(archive), k.passes) << k.name;
    if (!k.passes) {
      EXPECT_TRUE(s.error().starts_with("Повреждён архив движка: ")) << k.name << s.error();
    }
  }
  set_test_endpoints(std::nullopt);
  fs::remove_all(dir);
}

} // namespace
} // namespace brenvo
