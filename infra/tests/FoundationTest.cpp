/*
 * Checks the text that infra's exceptions carry, how Url splits or refuses an address, and which
 * objects UserTicket takes as the system ticket. The tests share no state except that ticket,
 * which is static: the last test reads its default before replacing it, and the replacement stays
 * in force afterwards. The rule against temporaries is checked while compiling, since a call that
 * must not compile cannot stand in a test body.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "infra/InfraException.h"
#include "infra/Url.h"
#include "infra/UserTicket.h"

namespace {

TEST(InfraExceptionTest, MessageFromEveryConstructor) {
    EXPECT_EQ(InfraException().getMessage(), "");
    // A null text is accepted and becomes the literal message "(null)".
    EXPECT_EQ(InfraException(static_cast<const char*>(nullptr)).getMessage(), "(null)");
    EXPECT_EQ(InfraException("text").getMessage(), "text");
    EXPECT_STREQ(InfraException(std::string("text")).what(), "text");
    EXPECT_EQ(WrongConfigurationException().getMessage(), "");
    EXPECT_EQ(SingletonStateException("state").getMessage(), "state");

    InfraException copy("other");
    copy = InfraException("assigned");
    EXPECT_EQ(InfraException(copy).getMessage(), "assigned");

    std::ostringstream out;
    out << XMLBadFormatException("bad xml");
    EXPECT_EQ(out.str(), "bad xml");
}

TEST(InfraExceptionTest, SubclassesAreCaughtAsInfraExceptionAndStdException) {
    try {
        throw CommunicationException("lost");
    } catch (const InfraException& caught) {
        EXPECT_EQ(caught.getMessage(), "lost");
        // Catching by reference keeps the thrown object's own type, so the cast still finds the
        // subclass.
        EXPECT_NE(dynamic_cast<const CommunicationException*>(&caught), nullptr);
    }
    try {
        throw XMLBadFormatException("bad");
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "bad");
    }
}

// "java:main:c:\\cfg.xml" is cut after "java"; the later colons, the drive letter's included, stay
// in the configuration. An empty configuration is allowed.
TEST(UrlTest, SplitsAtTheFirstSeparator) {
    const struct {
        const char* address;
        const char* protocol;
        const char* configuration;
    } cases[] = {
        {"java:", "java", ""},
        {"java:main:c:\\cfg.xml", "java", "main:c:\\cfg.xml"},
        {"tao:IOR:0001", "tao", "IOR:0001"},
        {"a:b", "a", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const Url url(c.address);
        EXPECT_EQ(url.getProtocol(), c.protocol);
        EXPECT_EQ(url.getConfiguration(), c.configuration);
        EXPECT_EQ(url.toString(), c.address);
    }
}

TEST(UrlTest, AddressWithoutProtocolIsRefused) {
    for (const std::string address : {":main:cfg.xml", "java", ""}) {
        SCOPED_TRACE(address);
        try {
            Url url(address);
            // Without this an accepted address would pass unnoticed, because the only other check
            // sits in the handler.
            ADD_FAILURE() << "accepted";
        } catch (const WrongConfigurationException& e) {
            EXPECT_EQ(e.getMessage(),
                      "URL " + address +
                          " doesn't have form \"<scheme>:<scheme-specific-part>\" ");
        }
    }
}

TEST(UrlTest, TwoPartConstructorStoresUncheckedAndPrints) {
    const Url url("a", "b:c");
    std::ostringstream out;
    out << url;
    EXPECT_EQ(out.str(), "a:b:c");
    Url copy("x", "y");
    copy = url;
    EXPECT_EQ(copy.toString(), "a:b:c");
    EXPECT_EQ(Url::SEPARATOR, ":");
}

template <class T>
concept CanBeSystemTicket = requires(T&& ticket) {
    UserTicket::setSystemTicket(std::forward<T>(ticket));
};
// A temporary would leave the system ticket dangling.
static_assert(!CanBeSystemTicket<UserTicket>);
// Lvalues must stay accepted; otherwise the assertion above would also hold if no call compiled at
// all.
static_assert(CanBeSystemTicket<UserTicket&>);
static_assert(CanBeSystemTicket<const UserTicket&>);

TEST(UserTicketTest, GettersAndSystemTicket) {
    const UserTicket ticket("u", "s");
    EXPECT_EQ(ticket.getUserId(), "u");
    EXPECT_EQ(ticket.getSessionId(), "s");

    EXPECT_EQ(UserTicket::getSystemTicket().getUserId(), "system");
    EXPECT_EQ(UserTicket::getSystemTicket().getSessionId(), "system");

    // Static because the ticket is kept by address, as the next check shows: a local would dangle
    // once the test returns.
    static const UserTicket replacement("operator", "night");
    UserTicket::setSystemTicket(replacement);
    EXPECT_EQ(&UserTicket::getSystemTicket(), &replacement);
    EXPECT_EQ(UserTicket::getSystemTicket().getUserId(), "operator");
}

}  // namespace
