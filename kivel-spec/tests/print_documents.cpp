// Prints the value form of every test document, one per line, for the jq
// check that runs beside the tests.
#include <cstdio>

#include "documents.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_json.hpp"

int main() {
    for (const std::string_view text : kivel::spec::testing::kDocuments) {
        auto value = kivel::json::parse(text);
        if (!value) return 1;
        auto spec = kivel::json::read_as<kivel::spec::KivelSpec>(std::move(*value));
        if (!spec) {
            std::fprintf(stderr, "%s\n", spec.error().message().c_str());
            return 1;
        }
        const std::string out = kivel::json::to_text(kivel::spec::to_value(*spec));
        std::printf("%s\n", out.c_str());
    }
    return 0;
}
