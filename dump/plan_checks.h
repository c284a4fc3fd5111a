// The plan's warnings: what the run does to the files' contents without a
// word of its own. Each check reads the satellites as the program loads them,
// or the files' lengths; none changes what the run does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dump/plan.h"
#include "satellite/satel_record.h"

namespace kepsync::dump {

// "satellite 3 \"AO-7\"", as the warnings name a satellite.
std::string satellite_words(int slot, const SatelRecord& satellite);
// A day number with its calendar date.
std::string epoch_words(double epoch);
void add_warning(Plan& plan, std::string kind, std::optional<std::size_t> record, std::optional<int> satellite,
                 std::string text);

// Elements that no element set can hold: kepsync takes them all the same.
void check_elements(Plan& plan, const std::vector<SatelRecord>& satellites);
// A satellite file that is no whole number of satellites, and a database
// (given when it has its signature) that is no header and whole records.
void check_lengths(Plan& plan, const PlanInput& input, std::optional<std::uint64_t> satellites,
                   std::optional<std::uint64_t> database);
// Two satellites with one catalog number.
void check_duplicates(Plan& plan, const std::vector<SatelRecord>& satellites);
// A refresh that gives the record an older epoch than it has; the record's
// name quoted.
void check_epoch(Plan& plan, const PlanRefresh& refresh, const SatelRecord& satellite, const std::string& record_name);
// The satellite file begins as an orbit database does: the arguments are
// given the wrong way round, and only this is said of the satellites.
void check_swapped(Plan& plan, const PlanInput& input);

}  // namespace kepsync::dump
