/*
 * Fills a QuickFIX message once from the shared tables, then writes it as XML on each call into a
 * string the peer keeps, so that a timed loop around the call leaves out building the message.
 */
#include "QuickfixXmlPeer.h"

#include "BenchMessage.h"

#include <quickfix/Group.h>
#include <quickfix/Message.h>

#include <string>

struct QuickfixXmlPeer {
    FIX::Message message;
    std::string text;
};

QuickfixXmlPeer* quickfixPeerCreate() {
    QuickfixXmlPeer* peer = new QuickfixXmlPeer();
    FIX::Message& m = peer->message;
    for (const BenchField& f : kBenchTopFields) {
        // BeginString and MsgType belong to the header, the rest to the body, as QuickFIX has it.
        if (f.tag == 8 || f.tag == 35 || f.tag == 49 || f.tag == 56 || f.tag == 34 || f.tag == 52) {
            m.getHeader().setField(f.tag, f.text);
        } else {
            m.setField(f.tag, f.text);
        }
    }
    for (const BenchRepeatingGroup& g : kBenchGroups) {
        for (int r = 0; r < g.repetitions; ++r) {
            // A QuickFIX group needs its delimiter, the first field of the repetition, besides the
            // count tag: 448 for 453, and 79 for 78.
            FIX::Group group(g.tag, g.fields[0].tag);
            for (int i = 0; i < g.fieldCount; ++i) {
                group.setField(g.fields[i].tag, g.fields[i].text + std::to_string(r));
            }
            m.addGroup(group);
        }
    }
    return peer;
}

std::size_t quickfixPeerToXml(QuickfixXmlPeer* peer) {
    peer->message.toXML(peer->text);
    return peer->text.size();
}

void quickfixPeerDestroy(QuickfixXmlPeer* peer) {
    delete peer;
}
