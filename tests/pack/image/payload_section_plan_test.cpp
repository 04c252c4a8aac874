// Planning the payload section: every stub the packer must refuse, and the payload sizes
// the headers can't take.
#include "pack/image/payload_section_plan.h"

#include <gtest/gtest.h>

#include "pack/files/pack_error.h"
#include "tests/pack/support/synthetic_pe.h"

// Feeds unfit stubs to the planning step and checks the reason it gives. The stubs come from
// build_synthetic_pe, where each option spoils one property of an otherwise usable stub. Planning
// knows nothing of the payload's size, so an empty payload is refused only in the later step,
// patch_stub_headers, which takes the plan and the size.
static std::string refusal(const std::vector<unsigned char>& stub) {
    try {
        plan_payload_section(stub);
    } catch (const PackError& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(PlanPayloadSection, RefusesUnfitStubs) {
    struct Case {
        const char* what;
        SyntheticPeOptions options;
        // A part of the expected message, so the text around it may change freely.
        const char* message;
    };
    const Case cases[] = {
        {"32-bit machine",
         {.machine = 0x14C},
         "not a PE32+ x86-64 image: the machine is not x86-64"},
        {"no descriptor",
         {.marker_count = 0},
         "the stub is not a launcher: it has no payload descriptor"},
        {"two markers", {.marker_count = 2}, "its payload descriptor marker occurs more than once"},
        {"descriptor filled in",
         {.descriptor_length = 99},
         "the stub is already packed: its payload descriptor is filled in"},
        {"payload section",
         {.payload_section_present = true},
         "the stub is already packed: it has a .zorble section"},
        {"overlay",
         {.overlay = true},
         "the stub has data appended behind its last section (an overlay)"},
        {"certificate", {.certificate = true}, "the stub carries an Authenticode certificate"},
        {"no room", {.headers_full = true}, "the stub has no room for one more section header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message = refusal(build_synthetic_pe(c.options));
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    }
    // The certificate case has a second requirement: the message must also tell the user the right
    // order of steps.
    EXPECT_NE(
        std::string::npos,
        refusal(build_synthetic_pe({.certificate = true})).find("signing comes after packing"));
    // Two bytes carry the right signature but end before any further header field, so the length
    // has to be respected while reading.
    EXPECT_NE(std::string::npos, refusal({'M', 'Z'}).find("not a PE32+ x86-64 image"));
}

TEST(PatchStubHeaders, RefusesAnEmptyPayload) {
    std::vector<unsigned char> stub = build_synthetic_pe({});
    // Planned outside EXPECT_THROW, so a refusal of the stub itself can't pass for the refusal of
    // the size 0.
    PayloadSectionPlan plan = plan_payload_section(stub);
    EXPECT_THROW(patch_stub_headers(stub, plan, 0), PackError);
}
