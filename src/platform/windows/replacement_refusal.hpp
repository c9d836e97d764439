#pragma once

// Whether a refused replacement of a file is worth trying again: the system refuses with the same access
// denied both while another handle holds the file for a moment and where nothing will change.
namespace quorvex::platform {

// True only where the refusal `error` can come from a passing holder (a reader, a virus scanner) of the
// target or of the new file. `target_attributes` are the target's attributes, or INVALID_FILE_ATTRIBUTES with
// `attributes_error` saying why they could not be read.
bool replacement_may_go_ahead_later(unsigned long error, unsigned long target_attributes,
                                    unsigned long attributes_error);

}  // namespace quorvex::platform
