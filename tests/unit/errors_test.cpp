/*
 * Checks the exact texts and the types of the error classes, built directly or thrown through
 * throw_with_result. No port or loader is involved.
 */
#include <gtest/gtest.h>

#include "zelkor/errors.h"

namespace zelkor {
namespace {

struct ResultCase {
    uint8_t status, error;
    const char* expected;
};

TEST(FatalErrorWithResult, AppendsCodeAndMeaning) {
    // The code is both bytes in upper-case hex, status first: 1 and 5 give 0105. A pair without a
    // known meaning still shows its code, followed by 'Unknown result'.
    const ResultCase cases[] = {
        {1, 5, "Failed to read target memory (result was 0105: The format of the received message is invalid)"},
        {0xC1, 0, "Failed to read target memory (result was C100: Bad data checksum)"},
        {0xFF, 0, "Failed to read target memory (result was FF00: Command not implemented)"},
        {0x12, 0x34, "Failed to read target memory (result was 1234: Unknown result)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        try {
            FatalError::throw_with_result("Failed to read target memory", c.status, c.error);
            FAIL();
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

TEST(FatalErrorWithResult, NandCodesGiveTheirKinds) {
    // These two statuses must arrive as their own types; a plain FatalError would fail here.
    EXPECT_THROW(FatalError::throw_with_result("x", 0xCA, 0), NANDProgramFailed);
    EXPECT_THROW(FatalError::throw_with_result("x", 0xCB, 0), NANDEraseFailed);
}

TEST(UnsupportedCommandError, TextDependsOnSecureDownloadMode) {
    // Command numbers are printed in lower-case hex, unlike result codes.
    EXPECT_STREQ(UnsupportedCommandError(false, 0x14).what(), "Invalid (unsupported) command 0x14");
    EXPECT_STREQ(UnsupportedCommandError(true, 0xd0).what(),
                 "This command (0xd0) is not supported in Secure Download Mode");
}

TEST(ErrorKinds, Messages) {
    EXPECT_STREQ(NotImplementedInROMError("ORV10", "erase_flash").what(),
                 "ORV10 ROM does not support function erase_flash.");
    // The second argument supplies the start of the sentence, including the word 'Function',
    // whereas NotImplementedInROMError takes the bare name.
    EXPECT_STREQ(NotSupportedError("ORV20-K1", "Function chip_id").what(),
                 "Function chip_id is not supported by ORV20-K1.");
}

}  // namespace
}  // namespace zelkor
