// Compiles nodelists into the index, loads it and asks it questions; side by
// side, crashlist (Debian crashmail) compiles the same nodelist.
//
//   nodelist_bench [SHARED [PONDEL]]
//
// Two inputs: the largest real nodelist of SHARED/data/nodelist
// (NODELIST.122), and a world-size list made from it: its zones, regions,
// hosts and hubs with the nets copied under new numbers up to 40,000 nodes,
// plus a Boss-format pointlist of 100,000 points under nodes of that list.
// For each: compile time and index size, load time of the index (what every
// run does at start), 1,000,000 LookupAddress and 1,000,000 IsUnder calls on
// a mix of listed and unlisted addresses; then the real program compiling
// from scratch and starting with the index present, and crashlist on the
// same nodelist (it reads no pointlists). SHARED defaults to the shared
// directory next to the source tree, PONDEL to "pondel" beside this program.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "benchutil.h"
#include "nodelist.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kWorldNodes = 40000;
constexpr unsigned kWorldPoints = 100000;
constexpr unsigned kCalls = 1000000;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fixed sequence, so that every run asks the same questions.
struct Lcg {
    uint32_t state = 12345;
    uint32_t Next(uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    }
};

// ---- The world-size list, made from a real one ----

struct Net {
    std::string host;                // "Host,N,..." or empty for the lines under a Zone/Region line
    std::vector<std::string> lines;  // its node records in order
};
struct Region {
    std::string line;  // empty for the hosts before the zone's first region
    Net own;           // the nodes under the Region line
    std::vector<Net> nets;
};
struct Zone {
    std::string line;
    Net own;
    std::vector<Region> regions;
};

std::vector<Zone> ReadStructure(const std::string& text) {
    std::vector<Zone> zones;
    Net* current = nullptr;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find_first_of("\r\x1a"));
        if (line.empty() || line[0] == ';') continue;
        if (line.rfind("Zone,", 0) == 0) {
            zones.push_back(Zone{line, {}, {}});
            current = &zones.back().own;
        } else if (line.rfind("Region,", 0) == 0 && !zones.empty()) {
            zones.back().regions.push_back(Region{line, {}, {}});
            current = &zones.back().regions.back().own;
        } else if (line.rfind("Host,", 0) == 0 && !zones.empty()) {
            if (zones.back().regions.empty()) zones.back().regions.push_back(Region{});
            zones.back().regions.back().nets.push_back(Net{line, {}});
            current = &zones.back().regions.back().nets.back();
        } else if (current != nullptr) {
            current->lines.push_back(line);
        }
    }
    return zones;
}

unsigned Number(const std::string& line) { return static_cast<unsigned>(atoi(line.c_str() + line.find(',') + 1)); }

std::string Renumbered(const std::string& line, unsigned number) {
    const size_t comma = line.find(',');
    const size_t next = line.find(',', comma + 1);
    return line.substr(0, comma + 1) + std::to_string(number) + (next == std::string::npos ? "" : line.substr(next));
}

struct Listed {
    unsigned zone, net, node;
    unsigned hub;    // 0: the host's
    unsigned region;
};

struct World {
    std::string nodelist;
    std::string pointlist;
    std::vector<Listed> nodes;
};

// Appends one net's lines, numbered net; its nodes go to world.nodes.
void EmitNet(World& w, const Net& net, unsigned zone, unsigned number, unsigned region) {
    if (!net.host.empty()) w.nodelist += Renumbered(net.host, number) + "\r\n";
    unsigned hub = 0;
    for (const std::string& line : net.lines) {
        w.nodelist += line + "\r\n";
        const bool isHub = line.rfind("Hub,", 0) == 0;
        if (isHub) hub = Number(line);
        w.nodes.push_back(Listed{zone, number, Number(line), isHub ? 0 : hub, region});
    }
}

// The real zones and regions; each region's nets copied under new numbers
// until the list holds kWorldNodes nodes.
World MakeWorld(const std::vector<Zone>& zones) {
    World w;
    w.nodelist = ";A World-size nodelist made for the benchmark\r\n";
    size_t hostNodes = 0, ownNodes = 0;
    for (const Zone& z : zones) {
        ownNodes += z.own.lines.size();
        for (const Region& r : z.regions) {
            ownNodes += r.own.lines.size();
            for (const Net& n : r.nets) hostNodes += n.lines.size();
        }
    }
    const size_t copies = (kWorldNodes - ownNodes + hostNodes - 1) / hostNodes;
    for (const Zone& z : zones) {
        const unsigned zone = Number(z.line);
        std::set<unsigned> used;
        for (const Region& r : z.regions) {
            if (!r.line.empty()) used.insert(Number(r.line));
            for (const Net& n : r.nets) used.insert(Number(n.host));
        }
        unsigned fresh = 10000;
        w.nodelist += z.line + "\r\n";
        EmitNet(w, z.own, zone, zone, 0);
        for (const Region& r : z.regions) {
            const unsigned region = r.line.empty() ? 0 : Number(r.line);
            if (!r.line.empty()) {
                w.nodelist += r.line + "\r\n";
                EmitNet(w, r.own, zone, region, region);
            }
            for (size_t copy = 0; copy < copies; ++copy) {
                for (const Net& n : r.nets) {
                    if (w.nodes.size() >= kWorldNodes) break;
                    unsigned number = Number(n.host);
                    if (copy > 0) {
                        while (used.count(fresh)) ++fresh;
                        number = fresh++;
                    }
                    EmitNet(w, n, zone, number, region);
                }
            }
        }
    }
    w.nodelist += "\x1a";
    return w;
}

// Bosses among the world's nodes with 1 to 19 points each, up to kWorldPoints.
void MakePointlist(World& w) {
    Lcg rnd;
    unsigned points = 0;
    w.pointlist = ";A Pointlist made for the benchmark\r\n";
    for (size_t i = 0; points < kWorldPoints; i = (i + 3) % w.nodes.size()) {
        const Listed& n = w.nodes[i];
        w.pointlist += "Boss," + std::to_string(n.zone) + ":" + std::to_string(n.net) + "/" +
                       std::to_string(n.node) + "\r\n";
        const unsigned count = 1 + rnd.Next(19);
        for (unsigned p = 1; p <= count && points < kWorldPoints; ++p, ++points)
            w.pointlist +=
                "Point," + std::to_string(p) + ",Point_Station,Somewhere,Point_Sysop,-Unpublished-,300,MO\r\n";
    }
}

// ---- Questions ----

struct Question {
    FtnAddress address;
    FtnAddress mask;  // for IsUnder
};

FtnAddress Addr(unsigned zone, unsigned net, unsigned node, unsigned point = 0) {
    return FtnAddress(static_cast<int32_t>(zone), static_cast<int32_t>(net), static_cast<int32_t>(node),
                      static_cast<int32_t>(point));
}

// Half listed nodes, a tenth listed points' numbers, the rest unlisted nodes,
// nets and zones; masks of hubs, hosts and regions.
std::vector<Question> MakeQuestions(const std::vector<Listed>& nodes) {
    Lcg rnd;
    std::vector<Question> q;
    for (unsigned i = 0; i < 4096; ++i) {
        const Listed& n = nodes[rnd.Next(static_cast<uint32_t>(nodes.size()))];
        const unsigned kind = rnd.Next(10);
        FtnAddress a = Addr(n.zone, n.net, n.node);
        if (kind == 5) a = Addr(n.zone, n.net, n.node, 1 + rnd.Next(5));
        if (kind == 6 || kind == 7) a = Addr(n.zone, n.net, 30000 + rnd.Next(30000));
        if (kind == 8) a = Addr(n.zone, 60000 + rnd.Next(5000), n.node);
        if (kind == 9) a = Addr(7 + rnd.Next(100), n.net, n.node);
        const unsigned m = rnd.Next(3);
        const FtnAddress mask = m == 0 && n.hub     ? Addr(n.zone, n.net, n.hub, FtnAddress::kBelow)
                                : m == 1 && n.region ? Addr(n.zone, n.region, 0, FtnAddress::kBelow)
                                                     : Addr(n.zone, n.net, 0, FtnAddress::kBelow);
        q.push_back(Question{a, mask});
    }
    return q;
}

// ---- Running programs ----

// Wall seconds of args run in cwd, or -1 when it did not end with 0.
double RunProgram(const std::string& cwd, const std::vector<std::string>& args) {
    const ChildRun run = RunChild(cwd, args);
    return run.status == 0 ? run.seconds : -1;
}

long long SizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
}

// ---- One data set ----

struct Figures {
    double compile = 0, compileWithPoints = 0, load = 0, loadBest = 0, lookups = 0, under = 0;
    long long indexSize = 0, indexSizeWithPoints = 0;
    double programCompile = -1, programStart = -1, crashlist = -1;
    long long crashlistSize = -1;
};

constexpr time_t kNow = 2000000000;

// Compiles infos into dir/pondel.ndl several times; the best time.
double TimeCompile(const std::vector<NodelistInfo>& infos, const std::string& index, int rounds) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        NodeLists lists(infos, index, {});
        const auto start = Clock::now();
        if (!lists.CompileIndex(kNow)) {
            fprintf(stderr, "compile failed\n");
            exit(1);
        }
        best = std::min(best, Seconds(start));
    }
    return best;
}

Figures Measure(const std::string& dir, const std::string& nodelist, const std::string& pointlist,
                const std::vector<Listed>& nodes, const std::string& pondel) {
    Figures f;
    const std::string index = dir + "/pondel.ndl";
    std::vector<NodelistInfo> infos = {NodelistInfo{nodelist, 1, 0}};
    f.compile = TimeCompile(infos, index, 5);
    f.indexSize = SizeOf(index);
    if (!pointlist.empty()) {
        infos.push_back(NodelistInfo{pointlist, 1, 0});
        f.compileWithPoints = TimeCompile(infos, index, 5);
        f.indexSizeWithPoints = SizeOf(index);
    }

    const int loads = 100;
    f.loadBest = 1e9;
    auto start = Clock::now();
    for (int i = 0; i < loads; ++i) {
        const auto one = Clock::now();
        NodeLists lists(infos, index, {});
        if (!lists.LoadIndex(kNow)) exit(1);
        f.loadBest = std::min(f.loadBest, Seconds(one));
    }
    f.load = Seconds(start) / loads;

    NodelistChecks checks;
    checks.checkPoints = CheckPointsMode::Soft;
    NodeLists lists(infos, index, checks);
    if (!lists.LoadIndex(kNow)) exit(1);
    const std::vector<Question> questions = MakeQuestions(nodes);
    unsigned listed = 0, under = 0;
    start = Clock::now();
    for (unsigned i = 0; i < kCalls; ++i)
        listed += lists.LookupAddress(questions[i % questions.size()].address) != kNotListed;
    f.lookups = Seconds(start);
    start = Clock::now();
    for (unsigned i = 0; i < kCalls; ++i) {
        const Question& q = questions[i % questions.size()];
        under += lists.IsUnder(q.address, q.mask);
    }
    f.under = Seconds(start);
    printf("  answers: %u of %u listed, %u of %u under their mask\n", listed, kCalls, under, kCalls);

    // The real program on the nodelist alone, as crashlist gets it: compiling
    // from nothing, then starting with the index there.
    if (access(pondel.c_str(), X_OK) == 0) {
        const std::string run = dir + "/run";
        fs::create_directories(run);
        std::ofstream(run + "/pondel.cfg") << "Address: 2:5020/1\nNodelist: \"" + nodelist + "\"\n";
        double best = 1e9, bestStart = 1e9;
        for (int i = 0; i < 5 && best >= 0 && bestStart >= 0; ++i) {
            fs::remove(run + "/pondel.ndl");
            const double compile = RunProgram(run, {pondel});
            const double start = RunProgram(run, {pondel});
            best = compile < 0 ? -1 : std::min(best, compile);
            bestStart = start < 0 ? -1 : std::min(bestStart, start);
        }
        f.programCompile = best;
        f.programStart = bestStart;
    }

    // crashlist on the same nodelist, in a directory of its own.
    const std::string cl = dir + "/crashlist";
    fs::create_directories(cl);
    const std::string name = fs::path(nodelist).filename().string();
    fs::copy_file(nodelist, cl + "/" + name, fs::copy_options::overwrite_existing);
    std::ofstream(cl + "/cmnodelist.prefs") << name << "\n";
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double t = RunProgram(cl, {"crashlist", cl});
        if (t < 0) {
            best = -1;
            break;
        }
        best = std::min(best, t);
    }
    f.crashlist = best;
    f.crashlistSize = best < 0 ? -1 : SizeOf(cl + "/cmnodelist.index");
    return f;
}

void Print(const char* title, const Figures& f, bool points) {
    printf("%s\n", title);
    printf("  compile (in process):          %8.2f ms, index %lld bytes\n", f.compile * 1e3, f.indexSize);
    if (points)
        printf("  compile with the pointlist:    %8.2f ms, index %lld bytes\n", f.compileWithPoints * 1e3,
               f.indexSizeWithPoints);
    printf("  load of the index:             %8.3f ms on average, %.3f ms at best\n", f.load * 1e3,
           f.loadBest * 1e3);
    printf("  %u LookupAddress:          %8.1f ms (%.0f ns a call)\n", kCalls, f.lookups * 1e3,
           f.lookups * 1e9 / kCalls);
    printf("  %u IsUnder:                %8.1f ms (%.0f ns a call)\n", kCalls, f.under * 1e3,
           f.under * 1e9 / kCalls);
    if (f.programCompile >= 0 && f.programStart >= 0)
        printf("  pondel run, compiling:         %8.2f ms; starting with the index: %.2f ms (nodelist only)\n",
               f.programCompile * 1e3, f.programStart * 1e3);
    else
        printf("  pondel program not found or failed: no whole-run figures\n");
    if (f.crashlist < 0) {
        printf("  crashlist not available (shared/peers/install-peers.sh installs it): no comparison\n");
        return;
    }
    printf("  crashlist run, compiling:      %8.2f ms, index %lld bytes (nodelist only)\n", f.crashlist * 1e3,
           f.crashlistSize);
    printf("  ratio pondel/crashlist: compile in process %.2f, whole run %.2f, index size %.2f\n",
           f.compile / f.crashlist, f.programCompile > 0 ? f.programCompile / f.crashlist : 0.0,
           static_cast<double>(f.indexSize) / static_cast<double>(f.crashlistSize));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string shared =
        argc > 1 ? argv[1] : (fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared").string();
    const std::string pondel =
        argc > 2 ? argv[2] : (fs::absolute(fs::path(argv[0])).parent_path() / "pondel").string();
    const std::string real = shared + "/data/nodelist/NODELIST.122";
    const std::string text = ReadAll(real);
    if (text.empty()) {
        fprintf(stderr, "cannot read %s\n", real.c_str());
        return 1;
    }
    const std::string dir = MakeTempDir("nodelist-bench");

    const std::vector<Zone> zones = ReadStructure(text);
    World realList;
    for (const Zone& z : zones) {
        const unsigned zone = Number(z.line);
        EmitNet(realList, z.own, zone, zone, 0);
        for (const Region& r : z.regions) {
            const unsigned region = r.line.empty() ? 0 : Number(r.line);
            if (region) EmitNet(realList, r.own, zone, region, region);
            for (const Net& n : r.nets) EmitNet(realList, n, zone, Number(n.host), region);
        }
    }
    printf("NODELIST.122: %zu bytes, %zu nodes\n", text.size(), realList.nodes.size());
    fs::create_directories(dir + "/real");
    Print("Real nodelist NODELIST.122", Measure(dir + "/real", real, "", realList.nodes, pondel), false);

    World world = MakeWorld(zones);
    MakePointlist(world);
    fs::create_directories(dir + "/world");
    const std::string worldList = dir + "/world/WORLD.001", worldPoints = dir + "/world/POINTS.001";
    std::ofstream(worldList, std::ios::binary) << world.nodelist;
    std::ofstream(worldPoints, std::ios::binary) << world.pointlist;
    printf("\nWorld list: %zu bytes, %zu nodes; pointlist %zu bytes, %u points\n", world.nodelist.size(),
           world.nodes.size(), world.pointlist.size(), kWorldPoints);
    Print("World-size nodelist (+ pointlist)", Measure(dir + "/world", worldList, worldPoints, world.nodes, pondel),
          true);

    fs::remove_all(dir);
    return 0;
}
