// The extractor's fixed selector lists, compiled once on first use and only
// read afterwards; safe from any thread.
#pragma once

#include <array>

#include "reader/selector.h"

namespace pelora::reader::rules {

// Page furniture removed with everything inside it.
const Selector& junk();
// Removed when their trimmed text is shorter than kAdvertisingKeepLength.
const Selector& advertising();
const Selector& hidden();
// The elements that become blocks of the story.
const Selector& keep();
// The story containers, in the order they are tried.
const std::array<Selector, 16>& candidates();

}  // namespace pelora::reader::rules
