// The errors of background operations that failed (a hold, an upload) and of calls whose outcome
// is left open. A failed hold or upload answers with the same error record as a refused call,
// with the status its code stands for.
#pragma once

#include <optional>
#include <string_view>

#include "larkspan/errors.hpp"
#include "larkspan/types.hpp"

namespace larkspan {

// The error of a hold or an upload that failed; without a failure record, an internal_error.
Err holdFailureError(std::string_view holdID, const std::optional<Failure>& failure);
Err holdExpiredError(std::string_view holdID);
Err uploadFailureError(std::string_view uploadID, const std::optional<Failure>& failure);
// The status tables of failed background operations (500 for a code not listed).
int holdFailureStatus(std::string_view code);
int uploadFailureStatus(std::string_view code);

// Marks a failure of a call that is never sent twice, after its request may have gone out
// (OutcomeUnknown answers for it); its text stays the cause's.
Err markOutcomeUnknown(Err cause);

}  // namespace larkspan
