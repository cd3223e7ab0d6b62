/*
 * Keeps senders and receivers linked both ways. Each sender holds entries of receiver and mask,
 * and each receiver lists its senders, so whichever is destroyed first unlinks itself from the
 * other. SendMessage puts a Delivery record on its stack and chains it through m_delivery for
 * nested sends. While any delivery runs, removed entries are only nulled; Compact erases them once
 * the outermost delivery ends.
 */
#include "suite/messages.h"

#include <algorithm>

mesg_sMessageData::~mesg_sMessageData() = default;

// One running SendMessage. The sender's destructor sets senderGone so that the loop and its Unwind
// stop touching the sender.
struct mesg_cSender::Delivery {
    Delivery* outer;
    bool senderGone;
};

mesg_cReceiver::~mesg_cReceiver() {
    // Detach from every sender; Detach does not touch m_senders.
    for (mesg_cSender* sender : m_senders) sender->Detach(this);
}

mesg_cSender::~mesg_cSender() {
    // Marks every running delivery, innermost to outermost, so that each nested SendMessage
    // returns at once.
    for (Delivery* d = m_delivery; d; d = d->outer) d->senderGone = true;
    for (Entry const& e : m_entries) {
        if (!e.receiver) continue;
        auto& list = e.receiver->m_senders;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void mesg_cSender::AddReceiver(mesg_cReceiver& receiver, unsigned short mask) {
    for (Entry& e : m_entries) {
        if (e.receiver == &receiver) {
            e.mask = mask;
            return;
        }
    }
    m_entries.push_back({&receiver, mask});
    receiver.m_senders.push_back(this);
}

void mesg_cSender::RemoveReceiver(mesg_cReceiver& receiver) {
    auto& list = receiver.m_senders;
    auto const it = std::find(list.begin(), list.end(), this);
    // A receiver that is not registered is left alone.
    if (it == list.end()) return;
    list.erase(it);
    Detach(&receiver);
}

void mesg_cSender::Detach(mesg_cReceiver* receiver) noexcept {
    for (Entry& e : m_entries) {
        if (e.receiver == receiver) e.receiver = nullptr;
    }
    // Erasing during a delivery would shift the indexes SendMessage walks, so entries are only
    // nulled then.
    if (!m_delivery) Compact();
}

void mesg_cSender::Compact() noexcept {
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [](Entry const& e) { return e.receiver == nullptr; }),
                    m_entries.end());
}

int mesg_cSender::NumReceivers() const noexcept {
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(),
                                          [](Entry const& e) { return e.receiver != nullptr; }));
}

void mesg_cSender::SendMessage(unsigned long message, mesg_sMessageData* data) {
    Delivery delivery{m_delivery, false};
    m_delivery = &delivery;
    struct Unwind {
        mesg_cSender* self;
        Delivery* d;
        ~Unwind() {
            // The sender is gone, so neither m_delivery nor m_entries may be touched.
            if (d->senderGone) return;
            self->m_delivery = d->outer;
            if (!self->m_delivery) self->Compact();
        }
    } unwind{this, &delivery};

    // Entries added during the delivery lie beyond `count` and wait for the
    // next message; removed ones are nulled, never erased, until the
    // outermost delivery ends.
    std::size_t const count = m_entries.size();
    auto const low = static_cast<unsigned short>(message & 0xFFFFu);
    for (std::size_t i = 0; i < count; ++i) {
        // Taken as a copy because a receiver may add entries and so reallocate the vector.
        Entry const e = m_entries[i];
        if (!e.receiver) continue;
        // Example: mask 0x0003 and message 0x10002 give low 0x0002, which shares a bit with the
        // mask, so the receiver gets the message.
        if (e.mask != 0xFFFF && (e.mask & low) == 0) continue;
        e.receiver->ReceiveMessage(message, *this, data);
        if (delivery.senderGone) return;
    }
}
