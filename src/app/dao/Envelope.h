#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/app/dao/BareNumber.h"

namespace pelora {

// The request body every endpoint reads: requestData={'name':'value', 'count':20}.
// Fields are written in the order they are added. The envelope is built twice over, once
// for the wire and once for traces and logs, so a secret such as the user token can go to
// the server without ever reaching a trace.
class Envelope {
  public:
    // 'name':'value', with every backslash and single quote escaped by a backslash.
    Envelope& quoted(std::string_view name, std::string_view value);
    // Quoted on the wire, written as *** in the trace text.
    Envelope& secret(std::string_view name, std::string_view value);
    // 'name':123. A value that is not a number makes the envelope unsendable.
    Envelope& bare(std::string_view name, const BareNumber& value);
    // 'name':[12,15,20]. Any element that is not a number makes the envelope unsendable.
    Envelope& list(std::string_view name, std::span<const BareNumber> values);
    // 'pageNum': 3, the one field written with a space after its colon.
    Envelope& pageNum(const BareNumber& page);

    // The members of a JSON object as a JSON writer prints them, between the envelope's
    // braces. Anything but an object makes the envelope unsendable.
    static Envelope jsonMembers(const nlohmann::json& object);

    // False once a bare value turned out not to be a number: such a request is not sent.
    bool sendable() const { return sendable_; }
    // The envelope as the server reads it, secrets included.
    std::string text() const;
    // The envelope with every secret replaced by ***.
    std::string traceText() const;
    // The POST body: requestData= and the percent-encoded rest of the envelope, so that a
    // typed &, +, % or = reaches the server as typed.
    std::string formBody() const;

    static std::string escapeQuoted(std::string_view value);
    // Form encoding of arbitrary bytes: letters, digits and -._~ stay, all else is %XX.
    static std::string percentEncode(std::string_view bytes);

  private:
    void add(std::string_view name, std::string_view separator, std::string_view wireValue,
             std::string_view traceValue);

    std::string wireFields_;
    std::string traceFields_;
    bool sendable_ = true;
};

}  // namespace pelora
