/*
 * Tests message delivery between mesg_cSender and mesg_cReceiver. Each test connects Listener
 * objects to a sender and compares one shared log against the exact expected order. Every Listener
 * appends "name:message" to that log. The tests pin down the delivery rules: registration order,
 * one entry per receiver, and mask filtering. They also cover receivers or the sender being
 * removed, added or destroyed from inside ReceiveMessage while delivery is running, and require
 * that copying either side carries no registrations.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

// Payload only supplies an address to pass as message data; value is never read.
struct Payload : mesg_sMessageData {
    int value = 0;
};

// Records what it receives in a shared log and runs an optional action.
struct Listener : mesg_cReceiver {
    // The log is held by pointer, so it must outlive the listener; several listeners share one log
    // so their relative order shows.
    Listener(std::vector<std::string>& log, std::string name) : m_log(&log), m_name(std::move(name)) {}
    // Runs after logging, letting a test act on the sender from inside delivery; an empty function
    // is skipped.
    std::function<void(unsigned long, mesg_cSender&)> action;
    mesg_sMessageData* lastData = nullptr;

protected:
    // Logs before running action, so the entry is present even if action then removes or deletes
    // this listener.
    void ReceiveMessage(unsigned long message, mesg_cSender& sender, mesg_sMessageData* data) override {
        m_log->push_back(m_name + ":" + std::to_string(message));
        lastData = data;
        if (action) action(message, sender);
    }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

using Log = std::vector<std::string>;

TEST(Messages, DeliveredInOrderOfRegistrationWithTheirData) {
    Log log;
    mesg_cSender s;
    Listener a(log, "a"), b(log, "b"), c(log, "c");
    s.AddReceiver(b);
    s.AddReceiver(a);
    s.AddReceiver(c);
    s.AddReceiver(b);  // again: still once, in its first place
    EXPECT_EQ(s.NumReceivers(), 3);
    Payload p;
    // The log records pos_1DPositionChanging as the number ReceiveMessage got, 769.
    s.SendMessage(pos_1DPositionChanging, &p);
    EXPECT_EQ(log, (Log{"b:769", "a:769", "c:769"}));
    EXPECT_EQ(a.lastData, &p);
}

TEST(Messages, MaskSelectsMessages) {
    Log log;
    mesg_cSender s;
    Listener a(log, "a"), b(log, "b");
    // a receives only messages that share a bit with 0x0001; b, added with no mask, receives every
    // message.
    s.AddReceiver(a, 0x0001);
    s.AddReceiver(b);
    s.SendMessage(0x0302, nullptr);  // shares no bit with a's mask
    s.SendMessage(0x0301, nullptr);
    // 0x0302 is 770 and 0x0301 is 769: a is skipped for the first, and since 0x0301 has bit 0 set
    // it gets the second, before b in registration order.
    EXPECT_EQ(log, (Log{"b:770", "a:769", "b:769"}));
}

TEST(Messages, RemovedReceiverGetsNothing) {
    Log log;
    mesg_cSender s;
    Listener a(log, "a"), b(log, "b");
    s.AddReceiver(a);
    s.AddReceiver(b);
    s.RemoveReceiver(a);
    s.RemoveReceiver(a);  // harmless
    s.SendMessage(1, nullptr);
    EXPECT_EQ(log, (Log{"b:1"}));
    EXPECT_EQ(s.NumReceivers(), 1);
}

TEST(Messages, ReceiverRemovingOrDestroyingLaterOnesDuringDelivery) {
    Log log;
    mesg_cSender s;
    Listener a(log, "a"), b(log, "b");
    auto c = std::make_unique<Listener>(log, "c");
    s.AddReceiver(a);
    s.AddReceiver(b);
    s.AddReceiver(*c);
    // During delivery of message 1, a unregisters b and destroys c, both still ahead in the list;
    // neither may then receive it.
    a.action = [&](unsigned long, mesg_cSender& sender) {
        sender.RemoveReceiver(b);
        c.reset();
    };
    s.SendMessage(1, nullptr);
    EXPECT_EQ(log, (Log{"a:1"}));
    // Only a remains: destroying c removed it from the sender just as RemoveReceiver removed b.
    EXPECT_EQ(s.NumReceivers(), 1);
    a.action = nullptr;
    s.SendMessage(2, nullptr);
    EXPECT_EQ(log, (Log{"a:1", "a:2"}));
}

TEST(Messages, ReceiverDestroyingItselfDuringDelivery) {
    Log log;
    mesg_cSender s;
    auto* a = new Listener(log, "a");
    Listener b(log, "b");
    s.AddReceiver(*a);
    s.AddReceiver(b);
    // The lambda deletes its own listener mid-delivery; b, registered after it, must still get the
    // message, and the count drops to 1.
    a->action = [a](unsigned long, mesg_cSender&) { delete a; };
    s.SendMessage(1, nullptr);
    EXPECT_EQ(log, (Log{"a:1", "b:1"}));
    EXPECT_EQ(s.NumReceivers(), 1);
}

TEST(Messages, ReceiverAddedDuringDeliveryGetsTheNextMessage) {
    Log log;
    mesg_cSender s;
    Listener a(log, "a"), b(log, "b");
    s.AddReceiver(a);
    // b is registered while message 1 is being delivered; the log shows it is not reached for that
    // message.
    a.action = [&](unsigned long, mesg_cSender& sender) { sender.AddReceiver(b); };
    s.SendMessage(1, nullptr);
    EXPECT_EQ(log, (Log{"a:1"}));
    s.SendMessage(2, nullptr);
    EXPECT_EQ(log, (Log{"a:1", "a:2", "b:2"}));
}

TEST(Messages, RemovedAndReAddedDuringDeliveryWaitsForTheNextMessage) {
    Log log;
    mesg_cSender s;
    Listener a(log, "a"), b(log, "b");
    s.AddReceiver(a);
    s.AddReceiver(b);
    // b is removed and re-added in one callback: it is not reached in the ongoing delivery, but
    // stays registered once.
    a.action = [&](unsigned long, mesg_cSender& sender) {
        sender.RemoveReceiver(b);
        sender.AddReceiver(b);
    };
    s.SendMessage(1, nullptr);
    EXPECT_EQ(log, (Log{"a:1"}));
    a.action = nullptr;
    s.SendMessage(2, nullptr);
    EXPECT_EQ(log, (Log{"a:1", "a:2", "b:2"}));
    EXPECT_EQ(s.NumReceivers(), 2);
}

TEST(Messages, NestedDeliveryAndSenderDestroyedDuringIt) {
    Log log;
    auto s = std::make_unique<mesg_cSender>();
    Listener a(log, "a"), b(log, "b"), c(log, "c");
    s->AddReceiver(a);
    s->AddReceiver(b);
    s->AddReceiver(c);
    // a starts a nested SendMessage of 2 while 1 is still being delivered.
    a.action = [&](unsigned long message, mesg_cSender& sender) {
        if (message == 1) sender.SendMessage(2, nullptr);  // nested delivery
    };
    b.action = [&](unsigned long message, mesg_cSender&) {
        if (message == 2) s.reset();  // the sender dies inside the inner delivery
    };
    s->SendMessage(1, nullptr);
    EXPECT_EQ(s, nullptr);
    // b destroyed the sender inside the nested delivery, so c never gets message 2, and b and c
    // never get message 1.
    EXPECT_EQ(log, (Log{"a:1", "a:2", "b:2"}));
    // The receivers know the sender is gone: destroying them is safe.
}

TEST(Messages, DestroyedReceiverIsForgottenAndDestroyedSenderTooQuietly) {
    Log log;
    auto s = std::make_unique<mesg_cSender>();
    {
        Listener a(log, "a");
        s->AddReceiver(a);
        EXPECT_EQ(s->NumReceivers(), 1);
    }
    // Leaving the scope destroyed a, which removed it from the sender; the send with no receivers
    // then logs nothing.
    EXPECT_EQ(s->NumReceivers(), 0);
    s->SendMessage(1, nullptr);
    Listener b(log, "b");
    s->AddReceiver(b);
    // Destroying the sender while b is still registered delivers nothing, as the empty log
    // confirms.
    s.reset();
    EXPECT_TRUE(log.empty());
}

TEST(Messages, CopiesCarryNoRegistrations) {
    Log log;
    mesg_cSender s;
    Listener a(log, "a");
    s.AddReceiver(a);

    // A copied sender starts with no receivers.
    mesg_cSender copy(s);
    EXPECT_EQ(copy.NumReceivers(), 0);
    mesg_cSender assigned;
    Listener b(log, "b");
    assigned.AddReceiver(b);
    assigned = s;  // keeps its own receivers, takes none
    EXPECT_EQ(assigned.NumReceivers(), 1);

    {
        Listener aCopy(a);  // not registered anywhere
        s.SendMessage(1, nullptr);
    }  // destroying the copy does not unregister the original
    EXPECT_EQ(s.NumReceivers(), 1);
    Listener c(log, "c");
    s.AddReceiver(c);
    // Assigning a receiver copies none of a's registrations and keeps c's, so message 2 reaches a
    // and then c.
    static_cast<mesg_cReceiver&>(c) = a;  // keeps c's own registrations
    s.SendMessage(2, nullptr);
    // a:1 appears once because the unregistered copy aCopy never got message 1.
    EXPECT_EQ(log, (Log{"a:1", "a:2", "c:2"}));
}

}  // namespace
