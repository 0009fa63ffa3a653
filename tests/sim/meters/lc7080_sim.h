// The LC system controller (LC-7080, also LC-5060) as the station hears
// it: short UDP text datagrams to the station's port 50001, and the
// station's acknowledgements taken on the controller's own port 50002.
//
// A message is "@" code "," ack "," sub "," value "/" in decimal; a
// datagram may hold several back to back. The controller sends ack 0; the
// station answers each message it acted on with the same four numbers and
// ack 1, all answers of one datagram in one datagram, to port 50002 of the
// sender's address.
//   504 sub 10: value 1 the run starts, 0 it stops
//   505 sub 0:  recycle on (1) or off (0)
//   506 sub 0:  collect valve open (1) or closed (0)
//   506 sub 1:  the tube now under the needle (0 = home)
//
// The ports are fixed on the real network, so a test that runs the driver
// starts the controller inside a network of its own (own_network.h); its
// self-test may use any ports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vsim::meters {

struct Lc7080Message {
    int code = 0, ack = 0, sub = 0, value = 0;
    bool operator==(const Lc7080Message&) const = default;
};

// The text of one message, and every whole message of a datagram in order
// (bytes that are no message are skipped).
std::string Lc7080Text(const Lc7080Message& m);
std::vector<Lc7080Message> Lc7080Parse(const std::string& bytes);

struct Lc7080Datagram {
    std::string fromAddress;
    uint16_t fromPort = 0;
    std::string bytes;
};

class Lc7080Sim {
public:
    static constexpr uint16_t kStationPort = 50001, kOwnPort = 50002;

    Lc7080Sim();
    ~Lc7080Sim();
    Lc7080Sim(const Lc7080Sim&) = delete;
    Lc7080Sim& operator=(const Lc7080Sim&) = delete;

    // Binds ownAddress:ownPort (0: a free one, see ownPort()) and sends to
    // station:stationPort. False when the port cannot be had.
    bool Start(const std::string& station = "127.0.0.1", uint16_t stationPort = kStationPort,
               const std::string& ownAddress = "127.0.0.1", uint16_t ownPort = kOwnPort);
    void Stop();
    uint16_t ownPort() const { return ownPort_; }

    // One datagram holding these messages; or any bytes as they are.
    void Send(const std::vector<Lc7080Message>& messages);
    void SendRaw(const std::string& bytes);
    // The controller's events, one datagram each.
    void RunStart() { Send({{504, 0, 10, 1}}); }
    void RunStop() { Send({{504, 0, 10, 0}}); }
    void Recycle(bool on) { Send({{505, 0, 0, on ? 1 : 0}}); }
    void Collect(bool on) { Send({{506, 0, 0, on ? 1 : 0}}); }
    void Tube(int n) { Send({{506, 0, 1, n}}); }

    std::vector<std::string> Sent() const;
    std::vector<Lc7080Datagram> Received() const;   // every datagram on its port
    std::vector<Lc7080Message> Acknowledged() const;  // their messages, in order
    bool WaitForDatagrams(size_t n, int limitMs = 5000) const;

private:
    void Run();

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::string station_;
    uint16_t stationPort_ = 0, ownPort_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<std::string> sent_;
    std::vector<Lc7080Datagram> received_;
};

// The stand-alone controller of veltar_sim: LC-7080 [--station ADDRESS]
// [--address OWN]; each line of standard input is one datagram: "start",
// "stop", "recycle on|off", "collect on|off", "tube N" or messages as
// text ("@506,0,0,1/@506,0,1,3/"); acknowledgements are printed as they
// come. The exit code.
int ServeLc7080(int argc, char** argv);

}  // namespace vsim::meters
