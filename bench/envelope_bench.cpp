// Cost of the catalog gate on the largest body it accepts: the whole envelope check, the strict
// reading of the payload alone, and nlohmann's plain parse of the same payload bytes for comparison.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/base64.hpp"
#include "catalog/catalog_reader.hpp"
#include "catalog/envelope.hpp"
#include "support/catalog_samples.hpp"

namespace {

using namespace quorvex;

// Every app carries non-ASCII text, escaped quotes and line breaks, so the readers meet UTF-8 and
// JSON escapes rather than plain ASCII. The catalog is built from the "stable" sample with seed
// 42.
Catalog catalog_of(std::size_t app_count) {
    Catalog catalog = test::sample_catalog("stable", {}, 42);
    for (std::size_t index = 0; index < app_count; ++index) {
        App app = test::sample_app("app-" + std::to_string(index));
        app.name = "Büro-Werkzeug " + std::to_string(index);
        app.description =
            "Schreibt, rechnet und präsentiert; öffnet Dateien älterer Fassungen und "
            "speichert Entwürfe automatisch.";
        app.release.notes =
            "Neu in dieser Fassung:\n- Schnellere Suche über alle Dokumente\n- Größere Schrift im "
            "Lesemodus\n- Behoben: Absturz beim Drucken \"langer\" Tabellen\n- Übersetzungen ergänzt\n\n"
            "Danke an alle, die Fehler gemeldet haben.";
        app.release.minimumVersion = "1.0.0";
        catalog.apps.push_back(std::move(app));
    }
    return catalog;
}

// The signed envelope, its unsigned payload, and the number of apps both contain.
struct Sample {
    std::string envelope;
    std::string payload;
    std::size_t app_count = 0;
};

// The envelope with as many apps as fit into the size limit.
const Sample& largest_sample() {
    // Built once on the first call and shared by all the benchmarks. Each benchmark calls
    // largest_sample before its timing loop, so the search is never timed.
    static const Sample sample = [] {
        // Binary search. fits always holds a count whose envelope is within max_envelope_size, and
        // too_many one whose envelope is over it. Example: 4096 gives middle 2048; if that is too
        // big, too_many becomes 2048 and the next middle is 1024. The search ends when the two
        // differ by 1, after about 12 steps.
        std::size_t fits = 0, too_many = 4096;
        while (too_many - fits > 1) {
            const std::size_t middle = (fits + too_many) / 2;
            if (test::development_envelope(catalog_of(middle)).size() <= max_envelope_size) {
                fits = middle;
            } else {
                too_many = middle;
            }
        }
        Sample result;
        result.app_count = fits;
        // The payload is built from its own copy of the same catalog; the strict reader and
        // nlohmann parse these bytes without any envelope.
        result.payload = publisher::catalog_payload(catalog_of(fits));
        result.envelope = test::development_envelope(catalog_of(fits));
        // Aborts unless the envelope verifies with the development key for the "stable" channel
        // and yields every app, so no benchmark ends up timing a rejection path.
        const auto checked =
            verify_catalog_envelope(result.envelope, test::development_verification_key(), "stable");
        if (!checked || checked->apps.size() != fits) {
            std::fputs("the benchmark envelope does not verify\n", stderr);
            std::abort();
        }
        std::fprintf(stderr, "envelope %zu bytes, payload %zu bytes, %zu apps\n", result.envelope.size(),
                     result.payload.size(), fits);
        return result;
    }();
    return sample;
}

void verify_envelope(benchmark::State& state) {
    const Sample& sample = largest_sample();
    const VerificationKey key = test::development_verification_key();
    for (auto _ : state) {
        auto catalog = verify_catalog_envelope(sample.envelope, key, "stable");
        benchmark::DoNotOptimize(catalog);
    }
    // Reporting bytes lets the library print throughput over the whole envelope size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.envelope.size()));
}

void strict_reading_of_payload(benchmark::State& state) {
    const Sample& sample = largest_sample();
    for (auto _ : state) {
        auto catalog = parse_catalog(sample.payload);
        benchmark::DoNotOptimize(catalog);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.payload.size()));
}

void nlohmann_parse_of_payload(benchmark::State& state) {
    const Sample& sample = largest_sample();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(sample.payload);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.payload.size()));
}

// The rest of the check, for the breakdown: reading the envelope, base64 and Ed25519.
void envelope_reading(benchmark::State& state) {
    const Sample& sample = largest_sample();
    for (auto _ : state) {
        auto envelope = parse_envelope(sample.envelope);
        benchmark::DoNotOptimize(envelope);
    }
}

void payload_base64_decoding(benchmark::State& state) {
    // The envelope is parsed once outside the loop, so only the base64 decode is timed.
    const auto envelope = parse_envelope(largest_sample().envelope);
    for (auto _ : state) {
        auto payload = decode_standard_base64(envelope->payload);
        benchmark::DoNotOptimize(payload);
    }
}

// libsodium's decoder on the same text, for comparison: the launcher no longer uses it, because it reads
// every byte from 0x80 up as '/'.
void libsodium_base64_decoding(benchmark::State& state) {
    const auto envelope = parse_envelope(largest_sample().envelope);
    const std::string& text = envelope->payload;
    for (auto _ : state) {
        // The buffer is allocated again in every iteration, sized by the decoded-length bound, so
        // its allocation is part of the timed cost.
        std::vector<unsigned char> payload(decoded_length_bound(text.size()));
        std::size_t length = 0;
        // Passing nullptr for the characters to ignore makes any whitespace an error; the ORIGINAL
        // variant is the standard alphabet with padding.
        const int result = sodium_base642bin(payload.data(), payload.size(), text.data(), text.size(),
                                             nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(payload);
    }
}

void signature_verification(benchmark::State& state) {
    const Sample& sample = largest_sample();
    const VerificationKey key = test::development_verification_key();
    const auto envelope = parse_envelope(sample.envelope);
    const auto signature = decode_standard_base64(envelope->signature);
    // The signed message is assembled once, as the prefix followed by the payload bytes, so the
    // loop times only the Ed25519 check.
    const std::string message = std::string(signed_message_prefix) + sample.payload;
    for (auto _ : state) {
        const int result = crypto_sign_verify_detached(signature->data(),
                                                       reinterpret_cast<const unsigned char*>(message.data()),
                                                       message.size(), key.public_key.data());
        benchmark::DoNotOptimize(result);
    }
}

// Benchmarks run in the order they are registered here.
BENCHMARK(verify_envelope)->Unit(benchmark::kMicrosecond);
BENCHMARK(strict_reading_of_payload)->Unit(benchmark::kMicrosecond);
BENCHMARK(nlohmann_parse_of_payload)->Unit(benchmark::kMicrosecond);
BENCHMARK(envelope_reading)->Unit(benchmark::kMicrosecond);
BENCHMARK(payload_base64_decoding)->Unit(benchmark::kMicrosecond);
BENCHMARK(libsodium_base64_decoding)->Unit(benchmark::kMicrosecond);
BENCHMARK(signature_verification)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
