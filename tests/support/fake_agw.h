// A scripted AGW packet engine for tests: it listens on a loopback port,
// takes the node's connection, records every frame the node sends and
// sends frames written by the test, whole or cut into pieces of any size.
// Its frame encoding is its own (not the node's), so that a fault in the
// node's codec shows.
//
// Non-blocking by design: poll() takes what is there.  The waits call
// `step` between polls; an in-process test sets it to one pass of the
// node's loop, a test of the node program leaves it empty.
//
// Linux only (POSIX sockets).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct FakeAgwFrame {
  int port = 0;
  char kind = 0;
  std::string from;
  std::string to;
  std::string data;
};

// The bytes of a frame as an engine writes it.
std::string FAKEAGW_encode(const FakeAgwFrame& frame);
// The AX.25 station callsigns of a "v" frame's digipeater list.
std::vector<std::string> FAKEAGW_digis(const std::string& data);

class FakeAgwEngine {
 public:
  // Listens on 127.0.0.1:port (0: a free port).
  explicit FakeAgwEngine(int port = 0);
  ~FakeAgwEngine();
  FakeAgwEngine(const FakeAgwEngine&) = delete;
  FakeAgwEngine& operator=(const FakeAgwEngine&) = delete;

  int port() const { return port_; }
  bool listening() const { return listener_ >= 0; }
  bool connected() const { return client_ >= 0; }

  // Takes a waiting connection and whatever the node has sent.
  void poll();
  // One pass of whoever runs the node (may be empty).
  std::function<void()> step;
  // Queries for outstanding frames ("Y") are answered at once with 0, as an
  // engine that has delivered everything does; off: the test answers.
  bool answerQueries = true;

  // Waits until the node is connected.
  bool waitConnected(int timeoutMs = 5000);
  // Waits until the node has closed its connection.
  bool waitClosed(int timeoutMs = 5000);
  // Waits for a frame of `kind` (from position `from` of frames()) that
  // passes `match`; the frame's index, -1 on time-out.
  int waitFrame(char kind, int timeoutMs = 5000, size_t from = 0,
                const std::function<bool(const FakeAgwFrame&)>& match = {});
  // Waits until the text of the "D" frames to `station` (from frame index
  // `from`) contains `text`.
  bool waitData(const std::string& station, const std::string& text, int timeoutMs = 5000, size_t from = 0);
  // The text of every "D" frame to `station` from frame index `from`.
  std::string dataTo(const std::string& station, size_t from = 0) const;

  const std::vector<FakeAgwFrame>& frames() const { return frames_; }
  size_t mark() const { return frames_.size(); }

  // Sends bytes, in pieces of `piece` bytes (0: all at once), each piece
  // followed by a step of the node so that it reads them apart.
  bool sendRaw(const std::string& bytes, size_t piece = 0);
  bool send(const FakeAgwFrame& frame, size_t piece = 0) { return sendRaw(FAKEAGW_encode(frame), piece); }
  // Frames as the engine sends them about a station's connection with
  // the node `node`.
  bool connectFrom(const std::string& station, const std::string& node, int radioPort = 0);
  bool dataFrom(const std::string& station, const std::string& node, const std::string& text, int radioPort = 0);
  bool disconnectFrom(const std::string& station, const std::string& node, int radioPort = 0);
  // Answers "Y": frames still outstanding for a connection.
  bool outstanding(const std::string& station, const std::string& node, int count, int radioPort = 0);

  // The engine goes away (the node's connection is closed) or comes back.
  void dropClient();
  void closeListener();
  bool listen();

 private:
  void readFrames();
  bool sendPieces(const std::string& bytes, size_t piece);

  int port_ = 0;
  int listener_ = -1;
  int client_ = -1;
  bool closedByPeer_ = false;
  std::string in_;
  std::vector<FakeAgwFrame> frames_;
  bool sending_ = false;      // a frame is being sent in pieces
  std::string heldAnswers_;   // answers that wait for its end
};
