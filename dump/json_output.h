// JSON text with numbers in their shortest digits: the layout of
// nlohmann::json::dump(2), but every floating-point number written as the
// shortest decimal that reads back to the same double (the library's own
// digits are not always the shortest), with ".0" after a whole number so that
// it reads back as a floating-point number.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kepsync::dump {

std::string json_text(const nlohmann::json& value);

}  // namespace kepsync::dump
