package net.minecraft.client.main;

// The main class that the game's own version documents name; it hands over to the stand-in.
public class Main {
  public static void main(String[] args) throws Exception {
    Class.forName("FakeGame").getMethod("main", String[].class).invoke(null, (Object) args);
  }
}
