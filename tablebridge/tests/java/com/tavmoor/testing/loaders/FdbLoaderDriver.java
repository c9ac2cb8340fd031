package com.tavmoor.testing.loaders;

import java.io.File;
import java.io.IOException;
import java.lang.ref.WeakReference;
import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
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

    /** Refuses one class by name, as a loader may that filters what its deployment sees. */
    private static final class RefusingLoader extends URLClassLoader {
        private final String refused;

        RefusingLoader(URL[] urls, String refused) {
            super(urls, ClassLoader.getPlatformClassLoader());
            this.refused = refused;
        }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            if (name.equals(refused)) {
                throw new ClassNotFoundException(name + " is not for this deployment");
            }
            return super.loadClass(name, resolve);
        }
    }

    /** LoaderWork.run in the loader; the library's load failure or the work's exception as thrown. */
    private static String runWork(ClassLoader loader, String table) throws Throwable {
        try {
            return (String) loader.loadClass("com.tavmoor.testing.loaders.LoaderWork")
                    .getMethod("run", String.class, String.class).invoke(null, dir.toString(), table);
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
        for (int i = 0;; i++) {
            URLClassLoader loader = new URLClassLoader(urls, ClassLoader.getPlatformClassLoader());
            try {
                return runWork(loader, table);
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
