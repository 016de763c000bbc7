// Our SVG optimiser: removals over the text, located with the XML parser's event byte
// ranges, so everything it keeps stays byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quorvex::svg_input {

// The job list of the SVG text path: removeDoctype, removeXMLProcInst, removeComments
// (default options) and removeMetadata set to `strip_metadata`.
json::Value svg_job_list(bool strip_metadata);

// Jobs (a JSON object, each member a job with true/false or an options object):
// - removeDoctype: the doctype declaration with its internal subset; kept when the
//   subset declares an entity or the body refers to one it does not declare;
// - removeXMLProcInst: the <?xml ...?> declaration only;
// - removeComments: every comment except those starting with "!";
// - removeMetadata: every metadata element with its content.
// Whitespace-only text between elements and around the root is always dropped, except
// inside text content and script/style/title/desc elements and under xml:space="preserve".
// Leading byte-order marks and white space are dropped with it.
Result<std::string> optimise_svg(std::string_view text, const json::Value& jobs);

}  // namespace quorvex::svg_input
