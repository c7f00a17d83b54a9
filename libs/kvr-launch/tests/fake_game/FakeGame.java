import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Map;
import java.util.TreeMap;

// A stand-in for the game's main class. What it does comes from system properties, so that its
// own arguments are free for the launcher's: fake.mode, fake.exit, fake.count, fake.report,
// fake.native (a library to load), fake.check (a file whose presence to report), fake.ready
// (print a ready line first).
public class FakeGame {
  static final OutputStream RAW_OUT = new FileOutputStream(FileDescriptor.out);
  static final OutputStream RAW_ERR = new FileOutputStream(FileDescriptor.err);

  public static void main(String[] args) throws Exception {
    String mode = System.getProperty("fake.mode", "report");
    int exit = Integer.getInteger("fake.exit", 0);
    if (Boolean.getBoolean("fake.ready")) say("Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas");
    switch (mode) {
      case "report": report(args); break;
      case "lines": lines(); break;
      case "flood": flood(Integer.getInteger("fake.count", 20000)); break;
      case "ready": ready(); break;
      case "wait": say("waiting"); Thread.sleep(Long.MAX_VALUE); break;
      case "orphan":
        // A child that keeps both pipes open after the game itself has gone.
        new ProcessBuilder("sleep", "30").inheritIO().start();
        say("bye");
        break;
      default: throw new IllegalArgumentException(mode);
    }
    RAW_OUT.flush();
    RAW_ERR.flush();
    Runtime.getRuntime().halt(exit);
  }

  static String hex(String s) {
    StringBuilder b = new StringBuilder();
    for (byte x : s.getBytes(StandardCharsets.UTF_8)) b.append(String.format("%02x", x & 0xff));
    return b.toString();
  }

  static void say(String line) throws Exception {
    RAW_OUT.write((line + "\n").getBytes(StandardCharsets.UTF_8));
    RAW_OUT.flush();
  }

  // One line per fact, every text as the hex of its UTF-8 bytes.
  static void report(String[] args) throws Exception {
    StringBuilder b = new StringBuilder();
    b.append("argc ").append(args.length).append('\n');
    for (String a : args) b.append("arg ").append(hex(a)).append('\n');
    b.append("cwd ").append(hex(System.getProperty("user.dir"))).append('\n');
    for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) b.append("jvm ").append(hex(a)).append('\n');
    b.append("classpath ").append(hex(System.getProperty("java.class.path"))).append('\n');
    String lib = System.getProperty("fake.native");
    if (lib != null) {
      System.loadLibrary(lib);  // throws when the library is not in java.library.path
      b.append("native ").append(hex(lib)).append('\n');
    }
    String check = System.getProperty("fake.check");
    if (check != null) b.append("checked ").append(hex(Files.exists(Paths.get(check)) ? "present" : "absent")).append('\n');
    String agent = System.getProperty("fake.agent");
    if (agent != null) b.append("agent ").append(hex(agent)).append('\n');
    for (Map.Entry<String, String> e : new TreeMap<>(System.getenv()).entrySet())
      b.append("env ").append(e.getKey()).append(' ').append(hex(e.getValue())).append('\n');
    Files.write(Paths.get(System.getProperty("fake.report")), b.toString().getBytes(StandardCharsets.UTF_8));
    say("reported");
  }

  static void lines() throws Exception {
    byte[] out = {
      'c', 'r', 'l', 'f', '\r', '\n',
      'c', 'r', 'c', 'r', 'l', 'f', '\r', '\r', '\n',
      'i', 'n', '\r', 's', 'i', 'd', 'e', '\n',
      '\n',
      'b', 'a', 'd', ' ', (byte) 0xff, (byte) 0xfe, ' ', 'e', 'n', 'd', '\n',
      (byte) 0xd6, (byte) 0xd0, (byte) 0xce, (byte) 0xc4, '\n',
      'c', 'r', ' ', 'o', 'n', 'l', 'y', '\r',
    };
    RAW_OUT.write(out);
    RAW_OUT.write("中文\nno final lf".getBytes(StandardCharsets.UTF_8));
    RAW_ERR.write("err one\r\nerr two".getBytes(StandardCharsets.UTF_8));
  }

  static void flood(int count) throws Exception {
    PrintStream p = new PrintStream(RAW_OUT, false, StandardCharsets.UTF_8);
    for (int i = 0; i < count; i++) p.println("line " + i);
    p.flush();
  }

  static void ready() throws Exception {
    say("boot");
    say("Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas");
    say("after ready");
    say("Found animation info for: minecraft:textures/block/water_still.png");
    say("Created: 256x256x0 minecraft:-atlas without the third word");
  }
}
