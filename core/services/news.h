// The play screen's news feed and the navigation rail's community counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/services/services.h"

namespace brenvo {

class CommandRegistry;

// The decoded document at url (keys come out in byte order when written), or
// null. Only a request that could not be sent leaves a line in cfg.log_line.
nlohmann::json news_fetch(const std::optional<std::string>& url, const ServiceConfig& cfg);

// The maker's social document when it says "ok": true (its vk entry set from
// VK), else counts read from the three networks' pages.
nlohmann::json social_fetch(const std::optional<std::string>& url, const ServiceConfig& cfg);

// {"items":{"discord":...,"telegram":...,"vk":...},"ok":true}, null for
// counts that were not read.
nlohmann::json social_counts(std::optional<uint64_t> discord, std::optional<uint64_t> telegram,
                             std::optional<uint64_t> vk);
// The endpoint's document with items.vk set to the VK count, as far as its
// "items" allows.
nlohmann::json merge_vk_count(nlohmann::json doc, std::optional<uint64_t> vk);

// The counters of the three networks' pages.
std::optional<uint64_t> telegram_counter_parse(std::string_view page);
std::optional<uint64_t> discord_member_count(const nlohmann::json& invite);
std::optional<uint64_t> vk_members_parse(std::string_view page, std::string_view short_name);

// Registers news_fetch and social_fetch.
void register_news_commands(CommandRegistry& registry);

} // namespace brenvo
