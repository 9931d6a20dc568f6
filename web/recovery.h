#pragma once

#include <functional>
#include <string_view>

#include "web/http.h"

namespace tessivane::web {

// Receives a finished failure report.
using ReportSink = std::function<void(std::string_view report)>;

// Catches a failure escaping the rest of the pipeline, reports it with the call stack of the
// failing thread and answers 500 with an empty body (nothing more when a status was already sent).
Middleware Recovery(ReportSink sink, bool coloured);

}  // namespace tessivane::web
