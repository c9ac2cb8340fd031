// Gateway libraries that fail in the ways the engine proxy must report. Each is built as
// its own library with one of these defined:
//   EMPTY_GATEWAY     create_empty_gateway returns an empty pointer
//   THROWING_GATEWAY  create_throwing_gateway throws a KOSCannotConnectException
//   NO_FUNCTION       the library exports no create_nofunc_gateway

#include "fixapi/IKOSGateway.h"
#include "fixapi/KOSEngineException.h"
#include "infra/Url.h"

#if defined(EMPTY_GATEWAY)
extern "C" counted_ptr<IKOSGateway> create_empty_gateway(const Url&) {
    return counted_ptr<IKOSGateway>();
}
#elif defined(THROWING_GATEWAY)
extern "C" counted_ptr<IKOSGateway> create_throwing_gateway(const Url& url) {
    throw KOSCannotConnectException("cannot reach " + url.getConfiguration());
}
#elif defined(NO_FUNCTION)
extern "C" counted_ptr<IKOSGateway> create_other_gateway(const Url&) {
    return counted_ptr<IKOSGateway>();
}
#endif
