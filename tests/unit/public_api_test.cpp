// A library caller reaches every public operation through the one include.
#include <gtest/gtest.h>

#include "zelkor/zelkor.h"

namespace {

// The casts for detect_chip and image_info spell out one full signature, which picks a single
// overload and ties the test to those exact parameter and return types. The other names are used
// bare, so each must have one function only: a second overload would make its address ambiguous
// here. Taking an address also needs a definition, so an operation that is declared but not
// defined stops the build at link time.
TEST(PublicApi, OneIncludeReachesTheOperations) {
    // Taking each operation's address fails to compile when one goes missing or changes shape.
    const std::vector<const void*> operations = {
        reinterpret_cast<const void*>(&zelkor::chip_id),
        reinterpret_cast<const void*>(
            static_cast<std::unique_ptr<zelkor::ORVLoader> (*)(const std::string&, uint32_t,
                                                               const std::string&, bool, int)>(
                &zelkor::detect_chip)),
        reinterpret_cast<const void*>(&zelkor::dump_mem),
        reinterpret_cast<const void*>(&zelkor::elf2image),
        reinterpret_cast<const void*>(&zelkor::get_security_info),
        reinterpret_cast<const void*>(
            static_cast<void (*)(const zelkor::ImageSource&, std::optional<std::string>)>(
                &zelkor::image_info)),
        reinterpret_cast<const void*>(&zelkor::load_ram),
        reinterpret_cast<const void*>(&zelkor::merge_bin),
        reinterpret_cast<const void*>(&zelkor::read_mac),
        reinterpret_cast<const void*>(&zelkor::read_mem),
        reinterpret_cast<const void*>(&zelkor::reset_chip),
        reinterpret_cast<const void*>(&zelkor::run),
        reinterpret_cast<const void*>(&zelkor::version),
        reinterpret_cast<const void*>(&zelkor::write_mem),
        reinterpret_cast<const void*>(&zelkor::main),
        reinterpret_cast<const void*>(&zelkor::get_default_connected_device),
        reinterpret_cast<const void*>(&zelkor::connect_loop),
    };
    // A function's address is never null, so by the time this loop runs the real check has already
    // passed in the build.
    for (const void* operation : operations) EXPECT_NE(operation, nullptr);
}

}  // namespace
