// Which requests a client may make: a read-only mode and lists of request
// names that are allowed or denied. Dispatch asks once per request; a
// refused request is answered the way a failure of that request is, with
// EACCES, and nothing of it is carried out. The connection request and
// _exit are never refused, so a client can always begin and end.
#pragma once

#include "protocol/codes.hpp"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class RequestPolicy {
public:
    // Refuses every request that changes the host (see kReadOnly in
    // policy.cpp): opens that could write, and the requests that change
    // files, start programs, signal processes or change ids.
    void set_read_only();
    // names: request names separated by commas, as -v logs them (case does
    // not matter); empty items are skipped. A later list replaces an earlier
    // one of the same kind. False, changing nothing, at the first name that
    // no request has; unknown then holds it.
    bool allow_only(std::string_view names, std::string& unknown);
    bool deny(std::string_view names, std::string& unknown);

    // The one question dispatch asks, for a request in host order. Costs a
    // table look-up, and a word test for an open in read-only mode.
    bool refuses(const PeerRequest& request) const
    {
        const std::uint8_t code = request.code();
        return code < kCodeCount && rules_[code] != Rule::serve && refuses_by_rule(request);
    }

    enum class Rule : std::uint8_t { serve, refuse, refuse_writing_open };

private:
    bool refuses_by_rule(const PeerRequest& request) const;
    bool take_list(std::string_view names, std::string& unknown, std::optional<std::bitset<kCodeCount>>& list);
    void compose();

    bool read_only_ = false;
    std::optional<std::bitset<kCodeCount>> allowed_;
    std::optional<std::bitset<kCodeCount>> denied_;
    std::array<Rule, kCodeCount> rules_{};
};

// The policy of this process; set from the command line, inherited by
// every forked copy that goes on serving.
extern RequestPolicy requestPolicy;

// The code of a request name as -v logs it (case does not matter).
std::optional<std::uint8_t> RequestCodeByName(std::string_view name);

// Answers a refused request: its failure reply with EACCES's wire number
// (see kRefusals in policy.cpp), and a -v line naming it.
void RefuseRequest(const PeerRequest& request, PeerReply& reply);
