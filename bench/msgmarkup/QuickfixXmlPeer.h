#pragma once

// The peer side of the message XML benchmark: a QuickFIX message of the same fields, written
// with QuickFIX's Message::toXML. QuickFIX's headers need C++14, so this interface carries
// only plain types.

#include <cstddef>

struct QuickfixXmlPeer;

QuickfixXmlPeer* quickfixPeerCreate();
// Writes the message as XML; returns the text's length.
std::size_t quickfixPeerToXml(QuickfixXmlPeer* peer);
void quickfixPeerDestroy(QuickfixXmlPeer* peer);
