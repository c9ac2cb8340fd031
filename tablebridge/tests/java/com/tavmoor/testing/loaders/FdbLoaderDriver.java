package com.tavmoor.testing.loaders;

import java.io.File;
import java.io.IOException;
import java.lang.ref.WeakReference;
import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

/**
 * The FileDB binding in class loaders of its own, in a JVM started by the java launcher: each
 * loader holds the engine's classes (javaengine.jar) and LoaderWork, over the platform loader,
 * and loads the library itself, as an application server does for each deployment of the
 * engine. Usage: FdbLoaderDriver <case> <javaengine.jar> <these classes' jar> <foreign jar>;
 * the library is found through java.library.path and kosmarin.tablebridge.library. Exit
 * status 0 when the case holds; the failure is printed.
 *
 * Cases:
 * - two-loaders: a first loader watches and reads, and is dropped; it must be collected, and a
 *   second loader then loads the library and does the same;
 * - no-bytebuffer: a loader that refuses java.nio.ByteBuffer (which the library's own record
 *   class uses): the raw watch falls back to one array per record, with a warning;
 * - foreign-class: a loader that has a class of the name of the library's own record class
 *   already (one that does nothing): the library does not use it, delivers the records one array
 *   at a time and warns.
 *
 * A test program that makes the JVM itself calls deploy instead, once per deployment.
 */
public final class FdbLoaderDriver {
    private FdbLoaderDriver() {
    }

    private static final String RECORD_ARRAYS = "com.tavmoor.kosmarin.tablebridge.RecordArrays";
    private static final String ALL_DELIVERED = "raw 1 2 3 | raw 1 2 3 | pairs 1 2 3 | read 1 2 3";
    /** Collections asked for while waiting for a loader to go. */
    private static final int COLLECTIONS = 200;

    private static URL[] urls;
    private static URL foreignJar;
    private static Path dir;

    /**
     * Refuses one class by name, as a loader may that filters what its deployment sees; the
     * classes of the shared packages (names beginning with one of them) come from this class's
     * own loader, as an application server shares its logging with every deployment.
     */
    private static final class RefusingLoader extends URLClassLoader {
        private final String refused;
        private final String[] shared;

        RefusingLoader(URL[] urls, String refused, String... shared) {
            super(urls, ClassLoader.getPlatformClassLoader());
            this.refused = refused;
            this.shared = shared;
        }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            if (name.equals(refused)) {
                throw new ClassNotFoundException(name + " is not for this deployment");
            }
            for (String prefix : shared) {
                if (name.startsWith(prefix)) {
                    return FdbLoaderDriver.class.getClassLoader().loadClass(name);
                }
            }
            return super.loadClass(name, resolve);
        }
    }

    /** Makes the loader for runInNextLoader, anew for each load of the library it tries. */
    private interface LoaderMaker {
        URLClassLoader make();
    }

    /** LoaderWork.run in the loader; the library's load failure or the work's exception as thrown. */
    private static String runWork(ClassLoader loader, String table) throws Throwable {
        return runWork(loader, "run", new Class<?>[] {String.class, String.class}, dir.toString(), table);
    }

    private static String runWork(ClassLoader loader, String method, Class<?>[] types, Object... args) throws Throwable {
        try {
            return (String) loader.loadClass("com.tavmoor.testing.loaders.LoaderWork")
                    .getMethod(method, types).invoke(null, args);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    /** Runs the work in a loader made here and dropped on return; the loader's weak reference. */
    private static WeakReference<ClassLoader> runAndDrop(StringBuilder result, String table) throws Throwable {
        URLClassLoader loader = new URLClassLoader(urls, ClassLoader.getPlatformClassLoader());
        result.append(runWork(loader, table));
        loader.close();
        return new WeakReference<>(loader);
    }

    private static boolean collected(WeakReference<ClassLoader> loader) throws InterruptedException {
        for (int i = 0; i < COLLECTIONS && loader.get() != null; i++) {
            System.gc();
            Thread.sleep(10);
        }
        return loader.get() == null;
    }

    /**
     * The work in a new loader; a load refused while the first loader's library is still being
     * unloaded (the JVM does that on a thread of its own once the loader is collected) is tried
     * again in another new loader, a bounded number of times.
     */
    private static String runInNextLoader(String table) throws Throwable {
        return runInNextLoader(() -> new URLClassLoader(urls, ClassLoader.getPlatformClassLoader()),
                loader -> runWork(loader, table));
    }

    /** What runInNextLoader runs in each loader it makes. */
    private interface Work {
        String run(ClassLoader loader) throws Throwable;
    }

    private static String runInNextLoader(LoaderMaker maker, Work work) throws Throwable {
        for (int i = 0;; i++) {
            URLClassLoader loader = maker.make();
            try {
                return work.run(loader);
            } catch (UnsatisfiedLinkError e) {
                if (i == COLLECTIONS || !String.valueOf(e.getMessage()).contains("already loaded in another classloader")) {
                    throw e;
                }
                System.gc();
                Thread.sleep(10);
            } finally {
                loader.close();
            }
        }
    }

    /**
     * One deployment of the engine, for a test program that made this JVM and looks at the
     * library from outside Java: LoaderWork.deploy (steps, facility) on a table of the folder
     * tableDir, in a new loader over the two jars that refuses java.nio.ByteBuffer (so that the
     * raw watch makes its records one at a time, with a warning) and takes the log classes
     * (com.tavmoor.util.log, FdbRecordingLog) from this class's loader, so that a facility made
     * outside can be handed in. The loader is dropped and must be collected before this
     * returns. What the work returns, or "not collected".
     */
    public static String deploy(String engineJar, String classesJar, String tableDir, String table, String steps,
            Object facility) throws Throwable {
        urls = new URL[] {new File(engineJar).toURI().toURL(), new File(classesJar).toURI().toURL()};
        List<WeakReference<ClassLoader>> made = new ArrayList<>();
        String result = runInNextLoader(() -> {
            URLClassLoader loader = new RefusingLoader(urls, "java.nio.ByteBuffer", "com.tavmoor.util.log.",
                    "com.tavmoor.testing.FdbRecordingLog");
            made.add(new WeakReference<>(loader));
            return loader;
        }, loader -> runWork(loader, "deploy", new Class<?>[] {String.class, String.class, String.class, Object.class},
                tableDir, table, steps, facility));
        for (WeakReference<ClassLoader> loader : made) {
            if (!collected(loader)) {
                return "not collected";
            }
        }
        return result;
    }

    private static String check(String what, String expected, String actual) {
        return expected.equals(actual) ? "" : what + ": expected \"" + expected + "\", got \"" + actual + "\"\n";
    }

    private static String warningCheck(String actual, String... parts) {
        String[] lines = actual.split("\n", 2);
        String failures = check("records", ALL_DELIVERED, lines[0]);
        String warning = lines.length > 1 ? lines[1] : "";
        for (String part : parts) {
            if (!warning.contains(part)) {
                failures += "warning: \"" + part + "\" missing from \"" + warning + "\"\n";
            }
        }
        return failures;
    }

    private static String runCase(String name) throws Throwable {
        switch (name) {
            case "two-loaders": {
                StringBuilder first = new StringBuilder();
                WeakReference<ClassLoader> firstLoader = runAndDrop(first, "first");
                String failures = check("first loader", ALL_DELIVERED, first.toString());
                if (!collected(firstLoader)) {
                    return failures + "the first loader was not collected after " + COLLECTIONS + " collections\n";
                }
                return failures + check("second loader", ALL_DELIVERED, runInNextLoader("second"));
            }
            case "no-bytebuffer":
                return warningCheck(runWork(new RefusingLoader(urls, "java.nio.ByteBuffer"), "t"),
                        "FileDB/C WARNING: ", RECORD_ARRAYS, "ByteBuffer",
                        "raw records are made one at a time");
            case "foreign-class": {
                URL[] withForeign = {foreignJar, urls[0], urls[1]};
                URLClassLoader loader = new URLClassLoader(withForeign, ClassLoader.getPlatformClassLoader());
                Class.forName(RECORD_ARRAYS, true, loader);
                return warningCheck(runWork(loader, "t"), "FileDB/C WARNING: ", RECORD_ARRAYS,
                        "duplicate class definition", "raw records are made one at a time");
            }
            default:
                return "no case " + name + "\n";
        }
    }

    private static void removeAll(Path path) throws IOException {
        try (Stream<Path> paths = Files.walk(path)) {
            paths.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
        }
    }

    public static void main(String[] args) throws Throwable {
        if (args.length != 4) {
            System.err.println("usage: FdbLoaderDriver <case> <javaengine.jar> <test jar> <foreign jar>");
            System.exit(2);
        }
        urls = new URL[] {new File(args[1]).toURI().toURL(), new File(args[2]).toURI().toURL()};
        foreignJar = new File(args[3]).toURI().toURL();
        dir = Files.createTempDirectory("tablebridge-loaders");
        String failures;
        try {
            failures = runCase(args[0]);
        } finally {
            removeAll(dir);
        }
        System.out.print(failures.isEmpty() ? args[0] + ": passed\n" : args[0] + ": FAILED\n" + failures);
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
