// Synchronous messages from senders to registered receivers.
#pragma once

#include <vector>

#include "suite/export.h"

// Base of every message record (change records derive from it).
struct DS_API mesg_sMessageData {
    mesg_sMessageData() = default;
    mesg_sMessageData(mesg_sMessageData const&) = default;
    mesg_sMessageData& operator=(mesg_sMessageData const&) = default;
    virtual ~mesg_sMessageData();
};

class mesg_cSender;

// Something that listens to senders. A receiver unregisters itself from
// every sender when it is destroyed; copying a receiver copies no
// registration.
class DS_API mesg_cReceiver {
public:
    mesg_cReceiver() = default;
    mesg_cReceiver(mesg_cReceiver const&) noexcept {}
    mesg_cReceiver& operator=(mesg_cReceiver const&) noexcept { return *this; }
    virtual ~mesg_cReceiver();

protected:
    friend class mesg_cSender;
    virtual void ReceiveMessage(unsigned long message, mesg_cSender& sender, mesg_sMessageData* data) = 0;

private:
    std::vector<mesg_cSender*> m_senders;  // each sender once
};

// Delivers each message synchronously to its receivers in the order they
// were added. Delivery is safe when a receiver adds or removes receivers,
// or destroys a receiver or the sender itself, while a message is being
// delivered: a receiver removed during a delivery gets nothing more, one
// added during a delivery gets the next message. Copying a sender copies no
// receivers.
class DS_API mesg_cSender {
public:
    constexpr mesg_cSender() noexcept = default;
    mesg_cSender(mesg_cSender const&) noexcept {}
    mesg_cSender& operator=(mesg_cSender const&) noexcept { return *this; }
    virtual ~mesg_cSender();

    // Adds a receiver (once; adding it again only updates its mask). A
    // receiver gets the messages whose identifier shares a bit with its mask
    // in the low 16 bits, or every message when the mask is 0xFFFF.
    void AddReceiver(mesg_cReceiver& receiver, unsigned short mask = 0xFFFF);
    void RemoveReceiver(mesg_cReceiver& receiver);
    void SendMessage(unsigned long message, mesg_sMessageData* data);

    int NumReceivers() const noexcept;

private:
    friend class mesg_cReceiver;
    struct Entry {
        mesg_cReceiver* receiver;  // null once removed during a delivery
        unsigned short mask;
    };
    struct Delivery;  // one running SendMessage, on its stack

    void Detach(mesg_cReceiver* receiver) noexcept;
    void Compact() noexcept;

    std::vector<Entry> m_entries;
    Delivery* m_delivery = nullptr;  // innermost running delivery
};
