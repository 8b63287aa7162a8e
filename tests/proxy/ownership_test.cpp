// Who releases what a proxy is given, told by objects that record their release: every one
// is released exactly once, by the caller or by the proxy, never by both (the tests also run
// under AddressSanitizer).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <typeindex>

#include "platform/rtl/exceptions.h"
#include "tests/proxy/proxy_fixture.h"

namespace tovimar::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A proxy that lets a test see its marshaller while a conversion runs.
class WatchedProxy : public TServerMethods1Client {
  public:
    using TServerMethods1Client::TServerMethods1Client;
    // Exposes FMarshal, which the tests expect to be set only while a conversion runs.
    const dbx::TJSONMarshal* marshaller() const { return FMarshal.get(); }
};

// An object that tells, when it is converted, what it finds at that moment.
class Inspected : public rtl::TObject {
  public:
    Inspected(Releases& releases, std::function<void()> onConversion)
        : releases_(releases), onConversion_(std::move(onConversion)) {}
    // Records its release as "inspected".
    ~Inspected() override { releases_.push_back("inspected"); }
    // Called by the test's converter to run a check in the middle of a conversion.
    void converted() const { onConversion_(); }

  private:
    Releases& releases_;
    std::function<void()> onConversion_;
};

// Registers a converter for T for one test.
template <typename T>
class ConverterFor {
  public:
    explicit ConverterFor(std::function<nlohmann::json(const T&)> convert) {
        // The converter is keyed by typeid(T) and casts the object back to T for the caller's
        // function.
        dbx::TJSONMarshal::RegisterConverter(typeid(T), [convert](const rtl::TObject& o) {
            return convert(static_cast<const T&>(o));
        });
    }
    // Unregistering stops the converter from reaching later conversions.
    ~ConverterFor() { dbx::TJSONMarshal::UnregisterConverter(typeid(T)); }
};

TEST_F(ProxyTest, AnOwningProxyReleasesAStreamWhenTheNextCallReplacesItAndTheLastWithItself) {
    Releases releases;
    {
        TServerMethods1Client proxy(dbxConnection());
        // A raw pointer, handed over to the proxy.
        proxy.GetPicture(new RecordingStream("first", releases, "BM1"));
        EXPECT_THAT(releases, IsEmpty()) << "the command keeps the stream after the call";
        auto second = std::make_unique<RecordingStream>("second", releases, "BM2");
        // Turned into the base-class unique_ptr that this GetPicture overload takes.
        std::unique_ptr<rtl::TMemoryStream> handed = std::move(second);
        proxy.GetPicture(handed);
        EXPECT_EQ(handed, nullptr) << "the command took it over";
        // Replacing the held stream released "first".
        EXPECT_THAT(releases, ElementsAre("first"));
    }
    // The proxy's destruction releases the stream held last.
    EXPECT_THAT(releases, ElementsAre("first", "second"));
}

TEST_F(ProxyTest, AnOwningProxyReleasesASenderRightAfterItsConversion) {
    Releases releases;
    WatchedProxy proxy(dbxConnection());
    bool marshallerHeld = false;
    bool notYetReleased = false;
    // The empty object shows up in the sent JSON as "fields":{}.
    const ConverterFor<Inspected> converter([](const Inspected& o) {
        o.converted();
        return nlohmann::json::object();
    });
    proxy.DSServerModuleCreate(new Inspected(releases, [&] {
        marshallerHeld = proxy.marshaller() != nullptr;
        notYetReleased = releases.empty();
    }));
    EXPECT_TRUE(marshallerHeld);
    EXPECT_TRUE(notYetReleased);
    EXPECT_THAT(releases, ElementsAre("inspected")) << "released when the call returns";
    EXPECT_EQ(proxy.marshaller(), nullptr);

    // nullptr goes out as null, and nothing is released.
    proxy.DSServerModuleCreate(nullptr);
    EXPECT_THAT(releases, ElementsAre("inspected")) << "no object, nothing released";
    EXPECT_THAT(sent({"execute"}),
                ElementsAre("execute TServerMethods1.DSServerModuleCreate(Sender=json{\"fields\":"
                            "{},\"type\":\"tovimar::test::(anonymous namespace)::Inspected\"})",
                            "execute TServerMethods1.DSServerModuleCreate(Sender=null)"));
}

TEST_F(ProxyTest, EachConversionTakesANewMarshallerWithTheConvertersRegisteredThen) {
    // Non-owning, so a sender on the stack is fine.
    TServerMethods1Client proxy(dbxConnection(), false);
    rtl::TComponent sender("Form2");
    // No converter is registered yet, so the default conversion sends its Name.
    proxy.DSServerModuleCreate(&sender);
    {
        const ConverterFor<rtl::TComponent> converter([](const rtl::TComponent& c) {
            return nlohmann::json{{"Caption", c.Name + "!"}};
        });
        // The converter registered in this scope produces Caption instead.
        proxy.DSServerModuleCreate(&sender);
    }
    EXPECT_THAT(sent({"execute"}), ElementsAre(::testing::HasSubstr(R"({"Name":"Form2"})"),
                                               ::testing::HasSubstr(R"({"Caption":"Form2!"})")));
}

TEST_F(ProxyTest, AFailedConversionSendsNothingAndReleasesTheSenderOnce) {
    Releases releases;
    WatchedProxy proxy(dbxConnection());
    const ConverterFor<RecordingObject> converter(
        [](const RecordingObject&) -> nlohmann::json { throw rtl::Exception("cannot convert"); });
    EXPECT_EQ(
        messageOf([&] { proxy.DSServerModuleCreate(new RecordingObject("sender", releases)); }),
        "cannot convert");
    EXPECT_THAT(releases, ElementsAre("sender"));
    EXPECT_EQ(proxy.marshaller(), nullptr);
    // The failure left the marshaller cleared, the sender released once and no execute sent.
    EXPECT_THAT(sent({"execute"}), IsEmpty());
}

TEST_F(ProxyTest, ADataSetBelongsToItsReaderUntilTheNextCallOrTheProxyGoes) {
    Releases releases;
    {
        TServerMethods1Client proxy(dbxConnection());
        std::u16string name;
        proxy.DataSetProvider1GetTableName(new RecordingObject("sender 1", releases),
                                           new RecordingDataSet("data 1", releases), name);
        // The sender is released when the call returns, but the dataset is kept.
        EXPECT_THAT(releases, ElementsAre("sender 1"));
        proxy.DataSetProvider1GetTableName(new RecordingObject("sender 2", releases),
                                           new RecordingDataSet("data 2", releases), name);
        // The next call's dataset replaces "data 1", which releases it.
        EXPECT_THAT(releases, ElementsAre("sender 1", "sender 2", "data 1"));
    }
    // The proxy's destruction releases the last dataset.
    EXPECT_THAT(releases, ElementsAre("sender 1", "sender 2", "data 1", "data 2"));
}

TEST_F(ProxyTest, ClosingTheConnectionReleasesWhatTheProxysCommandsOwn) {
    Releases releases;
    TServerMethods1Client proxy(dbxConnection());
    proxy.GetPicture(new RecordingStream("stream", releases, "BM"));
    std::u16string name;
    proxy.DataSetProvider1GetTableName(nullptr, new RecordingDataSet("data", releases), name);
    EXPECT_THAT(releases, IsEmpty());
    // Closing releases both. The order is not fixed, hence the unordered match.
    connection_.Close();
    EXPECT_THAT(releases, UnorderedElementsAre("stream", "data"));
}

TEST_F(ProxyTest, ANonOwningProxyLeavesEverythingToTheCaller) {
    Releases releases;
    {
        // These live on the stack, so a non-owning proxy must never release them.
        RecordingObject sender("sender", releases);
        RecordingDataSet dataSet("data", releases);
        RecordingStream stream("stream", releases, "BM");
        {
            TServerMethods1Client proxy(dbxConnection(), false);
            std::u16string name;
            wire::Value ownerData;
            proxy.DataSetProvider1GetTableName(&sender, &dataSet, name);
            proxy.DataSetProvider1BeforeGetRecords(&sender, ownerData);
            proxy.DSServerModuleCreate(&sender);
            proxy.GetPicture(&stream);
            auto kept = std::make_unique<rtl::TMemoryStream>("BM");
            // Non-owning, so the unique_ptr keeps its stream.
            proxy.GetPicture(kept);
            EXPECT_NE(kept, nullptr);
        }
        EXPECT_THAT(releases, IsEmpty());
    }
    // The stack objects go in reverse order of declaration.
    EXPECT_THAT(releases, ElementsAre("stream", "data", "sender"));
}

}  // namespace
}  // namespace tovimar::test
