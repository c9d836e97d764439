#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.hpp"
#include "catalog/verification_key.hpp"
#include "publisher.hpp"

// Valid catalogs and envelopes signed with the development key, for tests and benchmarks.
namespace quorvex::test {

// A valid app: version 1.2.3, setup "files/<id>/1.2.3/setup.exe", no minimum version.
App sample_app(std::string_view id);

// A valid catalog (schema 1, the given channel and serial) holding `apps`.
Catalog sample_catalog(std::string_view channel = "stable", std::vector<App> apps = {},
                       std::uint64_t serial = 1);

// The text of config/keys/development.json, the key file of development builds.
std::string development_key_file();

// The launcher's verification key of a development build.
VerificationKey development_verification_key();

// `catalog` as a payload, signed with the development key.
std::string development_envelope(const Catalog& catalog,
                                 publisher::EnvelopeForm form = publisher::EnvelopeForm::object);

}  // namespace quorvex::test
