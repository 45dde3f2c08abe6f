// The document both hosts serve: the embedded index.html with what its first
// frame needs written in, so that it paints without waiting for a script or
// a bridge call: classes on the root element (e.g. "flat" where the window
// draws no backdrop blur) and the page's own saved first screen
// (App::SaveFirstScreen) in the view, in the language, theme and direction
// it was made in, labelled as the saved copy it is. The page keeps the one
// home of its card markup: the host only puts back what the page saved.
// Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "app/bridge.h"

namespace pelora::host {

struct PageStart {
  std::string rootClass;        // added to the root element's classes
  std::string bootstrapJson;    // the start-up record, whose settings the first screen must match
  std::string firstScreenJson;  // the page's saved first screen; empty: none
};

// `index` with `start` written in. A first screen is left out when it does
// not read, was saved in another language or theme than the start-up
// record's settings, or holds markup the page never makes (scripts, frames,
// handlers).
std::string pageDocument(std::string_view index, const PageStart& start);

// The start the hosts serve: the start-up record and the saved first screen
// as `bridge` answers them now, and `rootClass`.
PageStart pageStartFrom(const app::Bridge& bridge, std::string rootClass);

}  // namespace pelora::host
