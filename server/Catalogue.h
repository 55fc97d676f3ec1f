#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelora::server {

// The packs and dolls of the SQL file the app's catalogue database is built from, read by
// running that file into a database in memory: the server and the app can never disagree
// on a pack's price or a doll's id.
class Catalogue {
  public:
    struct Pack {
        int64_t id = 0;
        std::string productId;
        int64_t priceCents = 0;  // prices are yuan with at most two decimals
        int64_t coins = 0;
        std::string img;
        std::string intro;
        std::string priceType;  // "CASH" or "PRESTORE"
    };

    struct Doll {
        int64_t dollId = 0;
        std::string name;
        std::string img;        // picture name without ".png"; art/dolls/<img>.svg
        std::string imgDetail;  // the picture's size, "<width>x<height>"
        std::string itemImg;    // the detail pictures joined by '|'; empty: none
        std::string intro;
        std::string tag;  // empty: no label on the card
        int64_t price = 0;
        int64_t takeCry = 0;
        int64_t weight = 0;
        std::optional<int64_t> bizType;  // none: the app's first group
        // After this many lost rounds in a row by one player the next one wins; 0: none.
        int64_t guaranteeAt = 0;
        // What a lost round offers the doll for, in cents; 0: no offer (and saleQualify 0).
        int64_t consolationCents = 0;
        // The machines' states in the room's words ("FREE", "WORK", "CHECK"), in order.
        std::vector<std::string> machineStatuses;
    };

    // Postage of a single doll's shipment: a product the payment kits sell though it is no
    // coin pack.
    static constexpr const char* kPostageProduct = "POSTAGE12";
    static constexpr int64_t kPostageCents = 1200;
    // A lost round's doll bought at its consolation price; the offer sets the price.
    static constexpr const char* kConsolationProduct = "CONSOLATION";

    // Reads and checks the file; throws std::runtime_error naming the file and the fault.
    static Catalogue load(const std::string& path);
    // The file the build points at.
    static std::string defaultPath();

    const std::vector<Pack>& packs() const { return packs_; }
    const std::vector<Doll>& dolls() const { return dolls_; }
    const Pack* pack(const std::string& productId) const;

    // The first-charge packs: each can be bought once by a user, for themselves.
    static bool isFirstCharge(int64_t packId) { return packId >= 101 && packId <= 103; }

  private:
    std::vector<Pack> packs_;
    std::vector<Doll> dolls_;
};

}  // namespace pelora::server
