// A gateway library for the engine proxy class's tests, built once per protocol ("java",
// "tao") into a folder of its own that the tests put first on LD_LIBRARY_PATH, so that it is
// found before any real gateway of that protocol. It writes the address it was made from to
// the probe's journal ("address <protocol> <configuration>") and hands everything else to
// fixapi's recording fake gateway.
#include "GatewayProbe.h"
#include "fixapi/IKOSGateway.h"
#include "infra/Url.h"

extern "C" counted_ptr<IKOSGateway> create_fake_gateway(const Url& url);

extern "C" __attribute__((visibility("default"))) counted_ptr<IKOSGateway> GATEWAY_FACTORY(
    const Url& url)
{
    GatewayProbe::record("address " + url.getProtocol() + " " + url.getConfiguration());
    return create_fake_gateway(url);
}
