/*
 * Fetches named resources that the index lacks over an RPC connection and stores them in the
 * index. rm_request_named puts a CRUpdate at the front of pending_. start builds one request from
 * up to CHANNEL_NAMES_PER_REQUEST distinct wire names, records their updates in asked_, and sends
 * it with header_ as the reply buffer. Each reply part returns through onReply: headerArrived
 * matches the header's name against asked_ and reads the announced bytes into the update's block,
 * bytesArrived passes it to rm_update_done, and nextReply either reads another header or marks the
 * request FINISHED until the next start closes it.
 */
#include "store/resource_channel.h"

#include <algorithm>
#include <exception>
#include <new>

#include "core/bytes.h"
#include "core/log.h"

namespace mw {

namespace {

// A name as it travels in a 64-byte slot.
std::string wireName(const std::string& name) {
  // Cuts the name to 64 bytes, then at the first NUL, since the slot is zero-padded: "a\0b"
  // travels as "a", and a name that starts with NUL travels as an empty string.
  std::string n = name.substr(0, std::min(name.size(), CHANNEL_NAME_SIZE));
  size_t nul = n.find('\0');
  if (nul != std::string::npos) n.resize(nul);
  return n;
}

}  // namespace

ResourceChannel::ResourceChannel(Log& log, NamedIndexTable& table, ChannelRpc& rpc, ChannelConnectInfo info)
    : log_(log), table_(table), rpc_(rpc), info_(std::move(info)) {}

ResourceChannel::~ResourceChannel() {
  // Cleared first because stop reaches reportCounter through setCurrentSize, which would otherwise
  // call the owner's handler during destruction.
  onAvailable_ = nullptr;
  onCounter_ = nullptr;
  stop();
}

ResourceChannel::UpdateList::iterator ResourceChannel::find(const std::string& name, const std::string& indexName) {
  return std::find_if(pending_.begin(), pending_.end(),
                      [&](const auto& u) { return u->name == name && u->indexName == indexName; });
}

const CRUpdate* ResourceChannel::findPending(const std::string& name, const std::string& indexName) const {
  for (const auto& u : pending_)
    if (u->name == name && u->indexName == indexName) return u.get();
  return nullptr;
}

std::vector<std::string> ResourceChannel::pendingNames() const {
  std::vector<std::string> out;
  for (const auto& u : pending_) out.push_back(u->name);
  return out;
}

void ResourceChannel::rm_request_named(const Request& request) {
  // A name with an empty wire form could never be matched against a reply header.
  if (request.name.empty() || wireName(request.name).empty()) {
    log_.logMasked(LOG_WARN, "resource channel: an image with no name cannot be fetched\n");
    return;
  }
  auto it = find(request.name, request.indexName);
  if (it != pending_.end()) {
    (*it)->version = std::max((*it)->version, request.version);
    pending_.splice(pending_.begin(), pending_, it);
    return;
  }
  auto u = std::make_unique<CRUpdate>();
  u->state = CRUpdate::WAITING;
  // Decides later whether rm_update_done calls rm_add_named or rm_replace_named.
  u->isNew = request.lookupResult == NAMED_MISSING;
  u->name = request.name;
  u->indexName = request.indexName;
  u->version = request.version;
  u->handlerKind = request.handlerKind;
  pending_.push_front(std::move(u));
  log_.logMasked(LOG_RESUPDATE, "resource channel: %s of %s wanted (version %u)\n", request.name.c_str(),
                 request.indexName.c_str(), unsigned(request.version));
  reportCounter();
}

ChannelRpc::Callback ResourceChannel::replyCallback() {
  return [this](int errorFlag, std::span<uint8_t> reply) { onReply(errorFlag, reply); };
}

void ResourceChannel::start() {
  // A finished request keeps its connection open until this tick; closing it here returns to IDLE,
  // so a new request can start in the same call.
  if (state_ == FINISHED) {
    rpc_.close();
    state_ = IDLE;
  }
  reportCounter();
  // The counter is reported before this return, so changes show on every tick even while a request
  // is in flight.
  if (state_ != IDLE || pending_.empty()) return;

  state_ = BUILDING;
  asked_.clear();
  std::vector<std::string> names;
  for (auto& u : pending_) {
    // With three pending names only the first two are asked for; the third waits for a later
    // request.
    if (asked_.size() == CHANNEL_NAMES_PER_REQUEST) break;
    std::string w = wireName(u->name);
    // Two names that travel alike would get replies that cannot be told apart.
    if (std::find(names.begin(), names.end(), w) != names.end()) continue;
    names.push_back(w);
    asked_.push_back(u.get());
  }
  std::vector<uint8_t> data;
  ByteWriter w(data);
  // Body: a big-endian count, then each name zero-padded to 64 bytes; two names give 4 + 128 = 132
  // bytes.
  w.u32be(uint32_t(names.size()));
  for (const auto& n : names) {
    w.bytes(n.data(), n.size());
    w.zeros(CHANNEL_NAME_SIZE - n.size());
  }
  // Counts the headers still expected; nextReply decrements it.
  remaining_ = int(names.size());
  currentResource_ = nullptr;
  log_.logMasked(LOG_RESUPDATE, "resource channel: asking %s port %u for %d name(s)\n", info_.serverAddress.c_str(),
                 unsigned(info_.rpcPort), remaining_);
  state_ = HEADER;
  if (rpc_.send(info_.serverAddress, info_.rpcPort, CHANNEL_RPC_GET_NAMED, data, header_, CHANNEL_HEADER_SIZE,
                replyCallback()) != 0) {
    failRequest("the request could not be sent");
  }
}

void ResourceChannel::stop() {
  // Unlike failRequest, no failure is counted: asked updates lose partial blocks and go back to
  // WAITING, and every pending name is kept.
  if (state_ != IDLE) {
    rpc_.cancel();
    rpc_.close();
    for (auto* u : asked_) {
      u->theBlock.reset();
      u->state = CRUpdate::WAITING;
    }
    asked_.clear();
    currentResource_ = nullptr;
    state_ = IDLE;
    setCurrentSize(0);
  }
}

void ResourceChannel::onReply(int errorFlag, std::span<uint8_t> reply) {
  // An error that arrives outside HEADER or BYTES is ignored.
  if (errorFlag) {
    // The request layer has closed the connection already.
    if (state_ == HEADER || state_ == BYTES) failRequest("the connection failed or the reply was cut short");
    return;
  }
  try {
    handleReply(reply);
  } catch (const std::exception& e) {
    log_.logMasked(LOG_WARN, "resource channel: reply handling failed: %s\n", e.what());
    // Only the current resource is kept for retry; no failure is counted for any asked name.
    if (currentResource_) rm_update_done(currentResource_, CHANNEL_RETRY);
    currentResource_ = nullptr;
    rpc_.cancel();
    rpc_.close();
    state_ = FINISHED;
  }
}

void ResourceChannel::handleReply(std::span<uint8_t> reply) {
  if (state_ == HEADER) {
    headerArrived();
  } else if (state_ == BYTES) {
    bytesArrived(reply);
  }
}

void ResourceChannel::headerArrived() {
  // Header layout: code (4), name (64), size (4), version (4), giving 76 bytes, with the numbers
  // big-endian.
  ByteReader r(header_, CHANNEL_HEADER_SIZE);
  uint32_t errorCode = r.u32be();
  std::string name = r.fixedString(CHANNEL_NAME_SIZE);
  uint32_t size = r.u32be();
  uint32_t version = r.u32be();
  if (!r.ok()) return failRequest("a reply header could not be read");

  // Matched by wire form, because that is the name the server saw.
  auto it = std::find_if(asked_.begin(), asked_.end(), [&](CRUpdate* u) { return wireName(u->name) == name; });
  if (it == asked_.end()) {
    log_.logMasked(LOG_WARN, "resource channel: the server answered for \"%s\", which was not asked for\n",
                   name.c_str());
    return failRequest("a reply named nothing asked for");
  }
  currentResource_ = *it;
  log_.logMasked(LOG_RESUPDATE, "resource channel: %s: code %u, %u bytes, version %u\n", name.c_str(),
                 unsigned(errorCode), unsigned(size), unsigned(version));

  // A nonzero code means the server lacks the name: the update is dropped and the next header is
  // read.
  if (errorCode != 0) {
    rm_update_done(currentResource_, CHANNEL_DROPPED);
    currentResource_ = nullptr;
    return nextReply();
  }
  // The cap, 8 << 20 = 8388608 bytes, is checked before any block is allocated.
  if (size > CHANNEL_REPLY_MAX) {
    log_.logMasked(LOG_WARN, "resource channel: %s announces %u bytes, more than the %zu accepted\n", name.c_str(),
                   unsigned(size), CHANNEL_REPLY_MAX);
    return failRequest("a reply was too large");
  }
  setCurrentSize(size);
  auto block = CRBlock::create(size, 0, CHANNEL_REPLY_MAX);
  if (!block) return failRequest("no block for a reply");
  currentResource_->theBlock = std::move(block);
  currentResource_->state = CRUpdate::FETCHING;
  state_ = BYTES;
  // A zero-size reply completes at once through bytesArrived with an empty span.
  if (size == 0) return bytesArrived({});
  std::span<uint8_t> room = currentResource_->theBlock->unfilled();
  // Reads straight into the block's unfilled room, so bytesArrived has nothing to copy.
  if (rpc_.readMore(room.data(), room.size(), replyCallback()) != 0) failRequest("the bytes could not be read");
}

void ResourceChannel::bytesArrived(std::span<uint8_t> reply) {
  CRUpdate* u = currentResource_;
  if (!u || !u->theBlock) return failRequest("bytes arrived for no resource");
  // The bytes were read straight into the block's room.
  if (!u->theBlock->advance(reply.size())) return failRequest("a resource arrived incomplete");
  currentResource_ = nullptr;
  rm_update_done(u, CHANNEL_DONE);
  nextReply();
}

void ResourceChannel::nextReply() {
  // With two names asked, remaining_ goes 2 → 1 (read the next header) → 0 (FINISHED).
  --remaining_;
  if (remaining_ < 1) {
    state_ = FINISHED;
    setCurrentSize(0);
    reportCounter();
    return;
  }
  readHeader();
}

void ResourceChannel::readHeader() {
  state_ = HEADER;
  reportCounter();
  if (rpc_.readMore(header_, CHANNEL_HEADER_SIZE, replyCallback()) != 0) failRequest("the next header could not be read");
}

void ResourceChannel::failRequest(const char* why) {
  log_.logMasked(LOG_WARN, "resource channel: request ended: %s\n", why);
  rpc_.cancel();
  rpc_.close();
  std::vector<CRUpdate*> asked;
  // Swapping empties asked_ before the loop, because remove(u) erases from asked_ and would
  // invalidate the iteration.
  asked.swap(asked_);
  for (auto* u : asked) {
    u->theBlock.reset();
    u->state = CRUpdate::WAITING;
    // On the third failed request the update is removed; a later lookup adds it again with
    // failures at 0.
    if (++u->failures >= CHANNEL_MAX_FAILURES) {
      log_.logMasked(LOG_WARN, "resource channel: %s given up after %d failed requests\n", u->name.c_str(),
                     u->failures);
      remove(u);
    }
  }
  currentResource_ = nullptr;
  state_ = FINISHED;
  setCurrentSize(0);
  reportCounter();
}

int ResourceChannel::rm_update_done(CRUpdate* u, int code) {
  // Removed from asked_ whatever the outcome, so a later failRequest does not count it.
  asked_.erase(std::remove(asked_.begin(), asked_.end(), u), asked_.end());
  // A DONE whose block fails verify falls through to the retry path below and stays pending.
  if (code == CHANNEL_DONE && u->theBlock && u->theBlock->verify()) {
    int open = 0;
    CRIndex* index = table_.openIndex(u->indexName, &open);
    // If openIndex returns no index, its open code decides the outcome.
    int stored = open;
    if (index) {
      stored = u->isNew ? index->rm_add_named(*u->theBlock, u->name, u->version)
                        : index->rm_replace_named(*u->theBlock, u->name, u->version);
    }
    u->theBlock.reset();
    if (stored != 0) {
      // Bytes the index refuses (still showing the fill pattern, selecting no handler) or cannot
      // write would only be fetched again and again: the name is dropped until asked for again.
      log_.logMasked(LOG_WARN, "resource channel: %s could not be stored (code %d)\n", u->name.c_str(), stored);
      remove(u);
      reportCounter();
      return CHANNEL_DROPPED;
    }
    u->state = CRUpdate::DONE;
    // Copied because remove(u) destroys the update, and onAvailable_ still needs both names.
    std::string name = u->name;
    std::string indexName = u->indexName;
    remove(u);
    log_.logMasked(LOG_RESUPDATE, "resource channel: %s stored\n", name.c_str());
    reportCounter();
    // Called last, after the update has left pending_ and the counter has been reported.
    if (onAvailable_) onAvailable_(name, indexName);
    return CHANNEL_DONE;
  }
  u->theBlock.reset();
  if (code == CHANNEL_DROPPED) {
    log_.logMasked(LOG_RESUPDATE, "resource channel: the server has no %s\n", u->name.c_str());
    remove(u);
    reportCounter();
    return CHANNEL_DROPPED;
  }
  // A retried update keeps its place in pending_, and no failure is counted here.
  u->state = CRUpdate::WAITING;
  return CHANNEL_RETRY;
}

void ResourceChannel::remove(CRUpdate* u) {
  asked_.erase(std::remove(asked_.begin(), asked_.end(), u), asked_.end());
  if (currentResource_ == u) currentResource_ = nullptr;
  // Destroys the CRUpdate, so u must not be used after this.
  pending_.remove_if([u](const auto& p) { return p.get() == u; });
}

void ResourceChannel::setCurrentSize(uint32_t size) {
  currentSize_ = size;
  reportCounter();
}

void ResourceChannel::reportCounter() {
  // reportedLeft_ and reportedSize_ start with all bits set, so the first call reports.
  if (pending_.size() == reportedLeft_ && currentSize_ == reportedSize_) return;
  reportedLeft_ = pending_.size();
  reportedSize_ = currentSize_;
  if (onCounter_) onCounter_(reportedLeft_, reportedSize_);
}

}  // namespace mw
