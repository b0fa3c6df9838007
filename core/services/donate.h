// The donate screen's backend: player checks and payments through the
// maker's payment service. Nothing is stored; each call stands alone.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/services/services.h"

namespace brenvo {

class CommandRegistry;

// POST of body (compact JSON, keys in byte order) to the payment root + path;
// the envelope's "data" (or the whole body) on 2xx, else the error text.
Result<nlohmann::json> payment_request(const std::string& path, const nlohmann::json& body,
                                       const ServiceConfig& cfg);

Result<nlohmann::json> donate_check_player(const std::string& game_id, const ServiceConfig& cfg);
Result<nlohmann::json> donate_create(double amount, const std::string& game_id,
                                     const std::string& email, bool offer_accepted,
                                     const ServiceConfig& cfg);

// Registers donate_check_player and donate_create.
void register_donate_commands(CommandRegistry& registry);

} // namespace brenvo
