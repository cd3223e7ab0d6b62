// Helpers shared by the geometry and calibration tests: hand-made tagged
// objects, stream round trips and a receiver that logs the messages it gets.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "support/streams.h"

namespace testkit {

// An object of a chosen type that writes exactly the items it is given: a
// way to build streams with missing, repeated, unknown or mistyped atoms.
struct Items : tgio_cTaggedStreamObject {
    struct Item {
        unsigned short tag;
        std::string name;
        std::variant<double, int, std::string> value;
    };

    explicit Items(tgio_cObjectType const& objectType, std::vector<Item> list = {}) : type(&objectType), items(std::move(list)) {}

    tgio_cObjectType const& ObjectType() const override { return *type; }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        for (Item const& item : items) {
            bool const ok = std::visit(
                [&](auto const& v) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                        return bool(os.Write(str_cString(v), item.tag));
                    } else {
                        return bool(os.Write(v, item.tag));
                    }
                },
                item.value);
            if (!ok) return false;
        }
        return true;
    }
    type_cBoolean Write(tgio_cASCII_ostream& os) const override {
        for (Item const& item : items) {
            bool const ok = std::visit(
                [&](auto const& v) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                        return bool(os.Write(str_cString(v), str_cString(item.name), false));
                    } else {
                        return bool(os.Write(v, str_cString(item.name), false));
                    }
                },
                item.value);
            if (!ok) return false;
        }
        return true;
    }

    tgio_cObjectType const* type;
    std::vector<Item> items;
};

// Both stream forms, for tests that run once per form.
enum class eForm { Binary, Ascii };

inline bool RoundTrip(eForm form, tgio_cTaggedStreamObject const& from, tgio_cTaggedStreamObject& to) {
    return form == eForm::Binary ? FromBinary(ToBinary(from), to) : FromAscii(ToAscii(from), to);
}

// A short text for a change message, e.g. "P1 ing 4>5", "R1 ed (2,6)>(0,10)".
inline std::string Describe(unsigned long id, mesg_sMessageData const* data) {
    std::ostringstream s;
    auto r1 = [&](rnge_c1DRange const& r) { s << '(' << r.StartX() << ',' << r.EndX() << ')'; };
    auto r2 = [&](rnge_c2DRange const& r) {
        s << '(' << r.CenterX() << ',' << r.CenterY() << ',' << r.SizeX() << ',' << r.SizeY() << ',' << r.Angle() << ')';
    };
    if (id == pos_1DPositionChanging || id == pos_1DPositionChanged) {
        auto const& c = *static_cast<pos_s1DPositionChange const*>(data);
        s << "P1 " << (id == pos_1DPositionChanging ? "ing " : "ed ") << c.OldValue.X() << '>' << c.NewValue.X();
    } else if (id == pos_2DPositionChanging || id == pos_2DPositionChanged) {
        auto const& c = *static_cast<pos_s2DPositionChange const*>(data);
        s << "P2 " << (id == pos_2DPositionChanging ? "ing " : "ed ") << '(' << c.OldValue.X() << ',' << c.OldValue.Y()
          << ")>(" << c.NewValue.X() << ',' << c.NewValue.Y() << ')';
    } else if (id == rnge_1DRangeChanging || id == rnge_1DRangeChanged) {
        auto const& c = *static_cast<rnge_s1DRangeChange const*>(data);
        s << "R1 " << (id == rnge_1DRangeChanging ? "ing " : "ed ");
        r1(c.OldValue);
        s << '>';
        r1(c.NewValue);
    } else if (id == rnge_2DRangeChanging || id == rnge_2DRangeChanged) {
        auto const& c = *static_cast<rnge_s2DRangeChange const*>(data);
        s << "R2 " << (id == rnge_2DRangeChanging ? "ing " : "ed ");
        r2(c.OldValue);
        s << '>';
        r2(c.NewValue);
    } else {
        s << "message " << id;
    }
    return s.str();
}

// Logs every message it receives (as Describe text, taken before its own
// hook runs) and then runs an optional hook, which may play a limit.
class Recorder : public mesg_cReceiver {
public:
    using Hook = std::function<void(unsigned long, mesg_cSender&, mesg_sMessageData*)>;

    void Listen(mesg_cSender& sender) { sender.AddReceiver(*this, 0xFFFF); }

    std::vector<std::string> log;
    Hook hook;

protected:
    void ReceiveMessage(unsigned long id, mesg_cSender& sender, mesg_sMessageData* data) override {
        log.push_back(Describe(id, data));
        if (hook) hook(id, sender, data);
    }
};

}  // namespace testkit
